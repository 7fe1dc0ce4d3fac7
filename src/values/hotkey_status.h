#pragma once
// The published state of one global shortcut: what the page shows beside its action.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "values/enum_field.h"
#include "values/hotkey_action.h"

namespace kestrova {

enum class HotkeyStatusKind { Registered, Conflict, Disabled };

template <>
struct EnumNames<HotkeyStatusKind> {
    static constexpr std::array<std::string_view, 3> names = {"registered", "conflict", "disabled"};
};

struct HotkeyStatus {
    HotkeyAction action = HotkeyAction::CaptureArea;
    std::string shortcut;  // display text; empty when the action has no shortcut
    HotkeyStatusKind status = HotkeyStatusKind::Disabled;
    std::optional<std::string> message;  // always none: reasons go to the log

    bool operator==(const HotkeyStatus&) const = default;
};

}  // namespace kestrova
