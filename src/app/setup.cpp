#include "app/setup.h"

#include <optional>

#include "app/main_window.h"
#include "hotkeys/keyboard_hook.h"
#include "settings/settings_file.h"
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
    // Here, once the tray exists: the settings' locale chooses the tray's texts, then the tray is
    // built (its failure ends start-up).
    // The stored shortcuts, or the defaults when the settings cannot be loaded, go to the hook.
    const auto settings = load_settings(app);
    install_keyboard_hook(app, settings ? settings->hotkeys : default_hotkey_settings());
    apply_startup_geometry(app);
    // Here, in this order: the area overlay window is prepared; the editor's session files are
    // cleared; a recording cut off by an earlier run is dealt with; the catalog's start-up
    // thread starts; the delayed update check is started.
    show_main_window(app);
    return {};
}

}  // namespace kestrova
