/*
 * Connects the Settings page with the settings file, the autostart entry, the tray menu and the
 * shortcuts. Start at login lives both in the file and in the autostart entry, and the entry wins
 * whenever it can be read. The file is written before the tray is relabelled or shortcuts are
 * applied, so a failed write leaves those two as they were.
 */
#include "commands/settings_commands.h"

#include "autostart/autostart.h"
#include "commands/blocking_job.h"
#include "commands/dispatcher.h"
#include "events/events.h"
#include "handle/app.h"
#include "hotkeys/hotkey_manager.h"
#include "hotkeys/keyboard_hook.h"
#include "settings/settings_file.h"
#include "settings/settings_writer.h"
#include "system/log.h"
#include "tray/tray_menu.h"

namespace kestrova {

// Must stand before `register_settings_commands`: using `arg<CaptureSettings>` there needs this
// specialization already declared. An error text returned here becomes the call's answer.
template <>
struct ArgReader<CaptureSettings> {
    static Result<CaptureSettings, std::string> read(const nlohmann::json& value) {
        return decode_settings_arg(value);
    }
};

template <>
struct ArgReader<AppLocale> {
    static Result<AppLocale, std::string> read(const nlohmann::json& value) {
        return decode_app_locale_arg(value);
    }
};

Result<void, AppError> set_locale(App& app, TrayMenuItems& items, AppLocale locale) {
    auto settings = load_settings(app);
    RETURN_IF_ERROR(settings);
    // Just this field changes; the rest of the record is written back as loaded.
    settings->locale = locale;
    if (auto saved = save_settings(app, *settings); !saved) {
        return saved;
    }
    // The new locale is already on file here, so a relabelling failure answers an error but does
    // not undo the save.
    if (const auto relabelled = relabel_tray_menu(items, locale); !relabelled) {
        return unexpected(app_error_unknown(relabelled.error()));
    }
    return {};
}

Result<CaptureSettings, AppError> get_capture_settings_command(App& app) {
    auto settings = load_settings(app);
    if (!settings) {
        return settings;
    }
    const auto enabled = is_autostart_enabled(*app.autostart);
    if (enabled) {
        // Corrects the returned copy only; nothing is written back. If the entry cannot be read,
        // the stored flag is returned instead of an error.
        settings->launch_at_login = *enabled;
    } else {
        log_error("[autostart] could not read the Run key: {}", enabled.error());
    }
    return settings;
}

Result<void, AppError> save_capture_settings_command(App& app, const CaptureSettings& settings) {
    // The real state of start at login decides whether it changes; the stored flag only
    // stands in when the autostart entry cannot be read.
    bool previous = false;
    if (const auto enabled = is_autostart_enabled(*app.autostart)) {
        previous = *enabled;
    } else {
        log_error("[autostart] could not read the Run key: {}", enabled.error());
        const auto stored = load_settings(app);
        // Settings that cannot be loaded either count as off.
        previous = stored && stored->launch_at_login;
    }
    // Example: the file says true but the entry is gone, so `previous` is false. A page sending
    // true then creates the entry again; compared with the file, true against true would have
    // changed nothing.
    if (settings.launch_at_login != previous) {
        if (const auto set = set_autostart(*app.autostart, settings.launch_at_login); !set) {
            return unexpected(app_error_message(ErrorCode::Autostart, set.error()));
        }
    }
    if (auto saved = save_settings(app, settings); !saved) {
        return saved;
    }
    apply_hotkey_status(app, settings.hotkeys);
    return {};
}

std::vector<HotkeyStatus> get_hotkey_statuses(App&, HotkeyState& state) {
    return state.snapshot();
}

void cancel_hotkey_recording_command(App& app) {
    cancel_shortcut_recording(*app.keyboard_hook);
}

std::optional<std::string> record_hotkey_command(App& app) {
    return run_blocking_job_or_none(*app.tasks, [hook = app.keyboard_hook] {
        return record_shortcut(*hook, kShortcutRecordingLimit);
    });
}

void register_settings_commands(Dispatcher& commands) {
    // Specs follow the parameter order after `App&`. The key "items" is not read from the page's
    // JSON; it just names the state in the "not managed" text.
    commands.add_inline("set_locale", set_locale, state("items", &App::tray_menu_items),
                        arg<AppLocale>("locale"));
    commands.add_inline("get_capture_settings_command", get_capture_settings_command);
    commands.add_inline("save_capture_settings_command", save_capture_settings_command,
                        arg<CaptureSettings>("settings"));
    commands.add_inline("get_hotkey_statuses", get_hotkey_statuses,
                        state("state", &App::hotkey_state));
    commands.add_inline("cancel_hotkey_recording_command", cancel_hotkey_recording_command);
    // A task because it waits for the user's keys. Run inline, it would hold the delivering
    // thread, and the cancel command could not get through.
    commands.add_task("record_hotkey_command", record_hotkey_command);
}

}  // namespace kestrova
