#pragma once
// The foreground window over EWMH: `_NET_ACTIVE_WINDOW` on the root window, the program's own
// windows by `_NET_WM_PID` and by the shell's own window ids, hidden and minimised states, the
// visible frame from `_NET_FRAME_EXTENTS` / `_GTK_FRAME_EXTENTS` and the title from
// `_NET_WM_NAME` (else `WM_NAME`). Uses a connection of its own per call.

#include <functional>
#include <string>

#include "platform/foreground_window.h"

namespace kestrova {

class X11ForegroundWindowSource : public ForegroundWindowSource {
  public:
    // `display_name` empty: $DISPLAY. `is_own_window` tells the shell's own X windows apart.
    explicit X11ForegroundWindowSource(std::string display_name = {},
                                       std::function<bool(uint64_t)> is_own_window = {});

    Result<ForegroundWindow, WindowPickError> pick_foreground_window() override;
    DesktopArea virtual_desktop() override;

  private:
    std::string display_name_;
    std::function<bool(uint64_t)> is_own_window_;
};

}  // namespace kestrova
