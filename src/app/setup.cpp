#include "app/setup.h"

#include <optional>

#include "app/dispatch.h"
#include "app/leftover_files.h"
#include "capture/pipeline.h"
#include "capture/session.h"
#include "catalog/cut_off_recording.h"
#include "catalog/reconcile.h"
#include "handle/main_window.h"
#include "hotkeys/keyboard_hook.h"
#include "settings/settings_file.h"
#include "system/log.h"
#include "tray/tray_menu.h"
#include "updates/update_check.h"
#include "video/recorder.h"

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

Result<void, std::string> setup_app(App& app, const std::vector<std::string>& early_errors) {
    log_init(app.folders.logs);
    log_info("Starting Kestrova {}", KESTROVA_VERSION);
    for (const std::string& error : early_errors) {
        log_error(error);
    }
    log_awareness_context(render_scale(app));
    // One reading of the settings serves the next two steps: their locale chooses the tray's
    // texts (Russian when they cannot be loaded), and their shortcuts (the defaults then) go to
    // the keyboard hook.
    const auto settings = load_settings(app);
    app.start_action = [&app](HotkeyAction action) { dispatch_capture(app, action); };
    app.escape_pressed = [&app] { end_region_capture_by_shell(app, std::nullopt); };
    if (auto tray = build_tray(app, settings ? settings->locale : AppLocale::Ru); !tray) {
        return tray;
    }
    install_keyboard_hook(app, settings ? settings->hotkeys : default_hotkey_settings());
    apply_startup_geometry(app);
    prepare_region_overlay(app);
    tidy_written_folders(app);
    clear_editor_sessions(app);
    // Before anything records, and before the reconciliation, which adopts a finished file.
    remove_cut_off_recording(app);
    install_recorder_exit_step(app);
    if (auto started = start_catalog_startup_thread(app, recording_folder_from_settings(app));
        !started) {
        return started;
    }
    spawn_update_check(app);
    show_main_window(app);
    return {};
}

}  // namespace kestrova
