#pragma once
// The commands of the Settings view: the language, the settings record, the shortcuts'
// statuses and the shortcut recorder.

#include <optional>
#include <string>
#include <vector>

#include "errors/app_error.h"
#include "settings/settings.h"
#include "system/result.h"
#include "values/hotkey_status.h"

namespace kestrova {

struct App;
class Dispatcher;
class HotkeyState;
struct TrayMenuItems;

// Saves the new locale and relabels the tray.
Result<void, AppError> set_locale(App& app, TrayMenuItems& items, AppLocale locale);

// The stored settings, with `launchAtLogin` as the autostart entry really is.
Result<CaptureSettings, AppError> get_capture_settings_command(App& app);

// Turns start at login on or off when the switch differs from the real autostart state, saves
// the record whole and applies its shortcuts.
Result<void, AppError> save_capture_settings_command(App& app, const CaptureSettings& settings);

std::vector<HotkeyStatus> get_hotkey_statuses(App& app, HotkeyState& state);

void cancel_hotkey_recording_command(App& app);

// Waits up to 15 seconds on the blocking pool; every failure answers none.
std::optional<std::string> record_hotkey_command(App& app);

void register_settings_commands(Dispatcher& commands);

}  // namespace kestrova
