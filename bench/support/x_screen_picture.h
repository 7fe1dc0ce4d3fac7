#pragma once
// Puts a picture on an X screen as the root window's background, so that grabs and screenshot
// tools see it; it stays while `display` stays open.

#include <X11/Xlib.h>

#include "screen/screen_types.h"

namespace kestrova::bench {

void show_on_root(Display* display, const CapturedFrame& frame);

}  // namespace kestrova::bench
