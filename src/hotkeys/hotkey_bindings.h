#pragma once
// The four actions with the shortcut each is bound to, built from the settings' texts.

#include <array>
#include <optional>

#include "hotkeys/shortcut.h"
#include "settings/settings.h"
#include "values/hotkey_action.h"

namespace kestrova {

struct HotkeyBinding {
    HotkeyAction action = HotkeyAction::CaptureArea;
    std::optional<Shortcut> shortcut;  // none: no text, or a text that does not parse
};

// Always four bindings, in action order.
std::array<HotkeyBinding, 4> build_hotkey_bindings(const HotkeySettings& settings);

}  // namespace kestrova
