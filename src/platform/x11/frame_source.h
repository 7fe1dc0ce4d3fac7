#pragma once
// Recording frames on X11: each capture grabs its rectangle of the root window with an X11
// screen grabber of its own on a thread of its own ("kestrova-grab"), and blends in the pointer
// read through XFixes on a second connection.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/frame_source.h"
#include "platform/screen_grab.h"

namespace kestrova {

struct X11FrameSourceOptions {
    std::optional<std::string> display_name;  // $DISPLAY when absent
    // The grabber each capture copies its frames with; the X11 one on the same display when
    // empty. Tests put a failing one in.
    std::function<std::unique_ptr<ScreenGrabber>()> make_grabber;
};

std::unique_ptr<FrameSource> make_x11_frame_source(X11FrameSourceOptions options = {});

}  // namespace kestrova
