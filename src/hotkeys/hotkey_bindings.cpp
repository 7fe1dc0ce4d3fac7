/*
 * Turns the settings' shortcut texts into action and chord pairs; an unset text and one that
 * parse_shortcut refuses both give an empty shortcut, so later steps cannot tell the two apart.
 */
#include "hotkeys/hotkey_bindings.h"

namespace kestrova {
namespace {

std::optional<Shortcut> parse_optional(const std::optional<std::string>& text) {
    return text ? parse_shortcut(*text) : std::nullopt;
}

}  // namespace

std::array<HotkeyBinding, 4> build_hotkey_bindings(const HotkeySettings& settings) {
    return {HotkeyBinding{HotkeyAction::CaptureArea, parse_optional(settings.capture_area)},
            HotkeyBinding{HotkeyAction::CaptureScreen, parse_optional(settings.capture_screen)},
            HotkeyBinding{HotkeyAction::CaptureWindow, parse_optional(settings.capture_window)},
            HotkeyBinding{HotkeyAction::RecordVideo, parse_optional(settings.record_video)}};
}

}  // namespace kestrova
