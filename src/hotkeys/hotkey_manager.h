#pragma once
// Applying the shortcut settings: the bindings go to the keyboard hook, the chords are claimed
// from the desktop, and one status per action is stored and announced to the pages.

#include <string>

#include "hotkeys/hotkey_status.h"
#include "settings/settings.h"

namespace kestrova {

struct App;

// Does nothing before the keyboard hook was installed. Never fails towards its caller.
void apply_hotkey_status(App& app, const HotkeySettings& settings);

// After the keyboard hook could not start: every action is "conflict" with the reason as its
// message (a chord another program holds has none), and the reason is logged.
void report_hook_failure(App& app, const HotkeySettings& settings, const std::string& message);

void store_hotkey_status(HotkeyState& state, const HotkeyStatus& status);
void emit_hotkey_status(App& app, const HotkeyStatus& status);

}  // namespace kestrova
