#pragma once
// The foreground window over EWMH: `_NET_ACTIVE_WINDOW` on the root window, the program's own
// windows by `_NET_WM_PID` and by the shell's own window ids, hidden and minimised states, the
// visible frame from `_NET_FRAME_EXTENTS` / `_GTK_FRAME_EXTENTS` and the title from
// `_NET_WM_NAME` (else `WM_NAME`). Uses a connection of its own per call.

#include <functional>
#include <memory>
#include <string>

#include "platform/foreground_window.h"

namespace kestrova {

// `display_name` empty: $DISPLAY. `is_own_window` tells the shell's own X windows apart.
std::unique_ptr<ForegroundWindowSource> make_x11_foreground_window_source(
    std::string display_name = {}, std::function<bool(uint64_t)> is_own_window = {});

}  // namespace kestrova
