#pragma once
// The four actions a global shortcut or a tray item can start, in their fixed order.

#include <array>
#include <string_view>

#include "values/enum_field.h"

namespace kestrova {

enum class HotkeyAction { CaptureArea, CaptureScreen, CaptureWindow, RecordVideo };

inline constexpr std::array<HotkeyAction, 4> kHotkeyActions = {
    HotkeyAction::CaptureArea, HotkeyAction::CaptureScreen, HotkeyAction::CaptureWindow,
    HotkeyAction::RecordVideo};

template <>
struct EnumNames<HotkeyAction> {
    static constexpr std::array<std::string_view, 4> names = {"capture-area", "capture-screen",
                                                              "capture-window", "record-video"};
};

// The names log lines use ("[hotkeys] CaptureArea = PrintScreen").
constexpr std::string_view hotkey_action_debug_name(HotkeyAction action) {
    constexpr std::array<std::string_view, 4> names = {"CaptureArea", "CaptureScreen",
                                                       "CaptureWindow", "RecordVideo"};
    return names[static_cast<size_t>(action)];
}

}  // namespace kestrova
