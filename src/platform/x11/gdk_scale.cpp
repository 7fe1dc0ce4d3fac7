#include "platform/x11/gdk_scale.h"

#include <gdk/gdk.h>

#include <atomic>
#include <functional>

#include "system/awaited_answer.h"

namespace kestrova {
namespace {

std::atomic<double> g_last_scale{1.0};

// Main thread: the scale of the monitor at a point in GDK's units.
double scale_at(int x, int y) {
    double scale = g_last_scale.load();
    if (GdkDisplay* display = gdk_display_get_default()) {
        if (GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y)) {
            scale = gdk_monitor_get_scale_factor(monitor);
            g_last_scale.store(scale);
        }
    }
    return scale;
}

gboolean run_task(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void forget_task(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

}  // namespace

double gdk_monitor_scale(const DisplayMonitor& monitor, std::chrono::milliseconds wait) {
    // GDK's monitors are in its logical units; on X11 a monitor holds its centre at
    // physical / scale, and the last known scale places the point.
    const double scale_guess = g_last_scale.load();
    const int x = static_cast<int>((monitor.origin.x + monitor.size.width / 2.0) / scale_guess);
    const int y = static_cast<int>((monitor.origin.y + monitor.size.height / 2.0) / scale_guess);
    const auto scale = call_and_wait(
        [](std::function<void()> task) {
            // Runs at once when this thread owns the main context (or nobody runs it).
            g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_task,
                                       new std::function<void()>(std::move(task)), forget_task);
            return true;
        },
        std::function<double()>([x, y] { return scale_at(x, y); }), wait);
    return scale.value_or(g_last_scale.load());
}

}  // namespace kestrova
