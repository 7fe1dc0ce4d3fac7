#pragma once
// The scale factor GDK uses for a monitor (on X11 an integer: GDK_SCALE, else the XSETTINGS
// window scale), asked on the main thread.

#include <chrono>

#include "platform/monitors.h"

namespace kestrova {

// GDK's scale for the monitor under the centre of `monitor`. From another thread the question
// is handed to the main loop and awaited at most `wait`; when the loop does not answer in time
// (it is busy or gone) the last answer is used, or 1 before there was one.
double gdk_monitor_scale(const DisplayMonitor& monitor,
                         std::chrono::milliseconds wait = std::chrono::milliseconds(500));

}  // namespace kestrova
