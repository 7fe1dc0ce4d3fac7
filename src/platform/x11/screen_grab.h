#pragma once
// The screen grab on X11: the root window's pixels through MIT-SHM (XShmGetImage into a shared
// segment), or XGetImage where shared memory is not available (a remote server).

#include <memory>
#include <optional>
#include <string>

#include "platform/screen_grab.h"

namespace kestrova {

// Connects to `display_name` ($DISPLAY when absent) on the first grab, on a connection of its
// own; grabs from several threads take turns on it.
std::unique_ptr<ScreenGrabber> make_x11_screen_grabber(
    std::optional<std::string> display_name = std::nullopt);

}  // namespace kestrova
