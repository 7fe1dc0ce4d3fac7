#pragma once
// The window a window capture takes: the one in front, unless it cannot or must not be
// captured (hidden, minimised, one of the program's own).

#include <cstdint>
#include <string>
#include <string_view>

#include "system/result.h"

namespace kestrova {

// The names are the system's own, and its log lines keep them: `handle` is logged as "hwnd"
// and holds the X window id here; `from_dwm` (logged as source "DWM", else "GetWindowRect")
// marks bounds taken from the window manager's frame extents rather than the window itself.
struct ForegroundWindow {
    std::string title;
    uint64_t handle = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool from_dwm = false;  // the visible frame's bounds, not the window's own rectangle
};

enum class WindowPickError {
    NoForegroundWindow,
    InvalidWindow,
    WindowHidden,
    WindowMinimized,
    ForegroundIsKestrova,
    InvalidWindowBounds,
};

std::string_view window_pick_error_name(WindowPickError error);

struct DesktopArea {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

class ForegroundWindowSource {
  public:
    virtual ~ForegroundWindowSource() = default;
    virtual Result<ForegroundWindow, WindowPickError> pick_foreground_window() = 0;
    // The whole desktop in physical pixels (only logged by the window capture).
    virtual DesktopArea virtual_desktop() = 0;
};

// A title cut to what a 512-unit UTF-16 buffer holds (511 units); a character split by the cut
// becomes U+FFFD, as does every invalid byte sequence.
std::string window_title_limited(std::string_view utf8_title);

}  // namespace kestrova
