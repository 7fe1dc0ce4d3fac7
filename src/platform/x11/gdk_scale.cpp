#include "platform/x11/gdk_scale.h"

#include <gdk/gdk.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace kestrova {
namespace {

std::atomic<double> g_last_scale{1.0};

struct ScaleQuestion {
    int x = 0;
    int y = 0;
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    double scale = 1.0;
};

gboolean answer_on_main(gpointer data) {
    auto* question = static_cast<std::shared_ptr<ScaleQuestion>*>(data);
    double scale = g_last_scale.load();
    if (GdkDisplay* display = gdk_display_get_default()) {
        if (GdkMonitor* monitor =
                gdk_display_get_monitor_at_point(display, (*question)->x, (*question)->y)) {
            scale = gdk_monitor_get_scale_factor(monitor);
            g_last_scale.store(scale);
        }
    }
    std::lock_guard lock((*question)->mutex);
    (*question)->scale = scale;
    (*question)->done = true;
    (*question)->answered.notify_all();
    return G_SOURCE_REMOVE;
}

void forget_question(gpointer data) {
    delete static_cast<std::shared_ptr<ScaleQuestion>*>(data);
}

}  // namespace

double gdk_monitor_scale(const DisplayMonitor& monitor, std::chrono::milliseconds wait) {
    auto question = std::make_shared<ScaleQuestion>();
    // GDK's monitors are in its logical units; on X11 a monitor holds its centre at
    // physical / scale, and the last known scale places the point.
    const double scale_guess = g_last_scale.load();
    question->x = static_cast<int>((monitor.origin.x + monitor.size.width / 2.0) / scale_guess);
    question->y = static_cast<int>((monitor.origin.y + monitor.size.height / 2.0) / scale_guess);
    // Runs at once when this thread owns the main context (or nobody runs it).
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, answer_on_main,
                               new std::shared_ptr<ScaleQuestion>(question), forget_question);
    std::unique_lock lock(question->mutex);
    if (!question->answered.wait_for(lock, wait, [&] { return question->done; })) {
        return g_last_scale.load();
    }
    return question->scale;
}

}  // namespace kestrova
