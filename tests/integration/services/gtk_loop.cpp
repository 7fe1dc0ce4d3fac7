#include "gtk_loop.h"

#include <stdlib.h>

#include <gtk/gtk.h>

namespace kestrova::test {

bool init_gtk_for_tests() {
    // Keep GTK's own settings (file chooser state and the like) out of the user's store.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus to start for a test
    return gtk_init_check(nullptr, nullptr);
}

bool run_main_loop_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, FALSE);
        if (!g_main_context_pending(nullptr)) {
            g_usleep(5000);
        }
    }
    return done();
}

MainThreadPost gtk_main_thread_post() {
    return [](std::function<void()> task) {
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(task)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    };
}

}  // namespace kestrova::test
