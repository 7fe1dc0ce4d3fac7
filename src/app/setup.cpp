#include "app/setup.h"

#include <optional>

#include "app/main_window.h"
#include "system/log.h"

namespace kestrova {
namespace {

// The scale "main" renders at, which is the process's scale on X11.
std::optional<double> render_scale(App& app) {
    if (!app.shell) {
        return std::nullopt;
    }
    auto scale = app.shell->window_scale_factor(std::string(kMainWindowLabel));
    return scale ? std::optional<double>(*scale) : std::nullopt;
}

}  // namespace

Result<void, std::string> setup_app(App& app) {
    log_init(app.folders.logs);
    log_info("Starting Kestrova {}", KESTROVA_VERSION);
    log_awareness_context(render_scale(app));
    // Here, in this order, once their subsystems exist: the settings' locale chooses the tray's
    // texts; the tray is built (its failure ends start-up); the settings' shortcuts go to the
    // keyboard hook.
    apply_startup_geometry(app);
    // Here, in this order: the area overlay window is prepared; the editor's session files are
    // cleared; a recording cut off by an earlier run is dealt with; the catalog's start-up
    // thread starts; the delayed update check is started.
    show_main_window(app);
    return {};
}

}  // namespace kestrova
