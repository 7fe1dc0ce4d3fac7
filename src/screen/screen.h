#pragma once
// The monitor queries and the screen grab every still capture starts with.

#include <utility>
#include <vector>

#include "platform/monitors.h"
#include "platform/screen_grab.h"
#include "screen/geometry.h"
#include "screen/screen_types.h"
#include "system/result.h"

namespace kestrova {

// The largest picture a grab or a decoder allocates: 2^27 pixels (512 MiB of RGBA), above a
// 16K monitor. Larger sizes are refused before anything is reserved.
inline constexpr uint64_t kMaxFramePixels = uint64_t{1} << 27;

// The primary monitor: the platform's primary, else the monitor holding (0, 0), else the
// first. An unnamed one is called "Primary monitor". NoPrimaryMonitor when there is none,
// Native with the platform's text when the query fails.
Result<CaptureMonitor, CaptureError> primary_monitor_descriptor(MonitorSource& source);

// Every monitor in the platform's order; an unnamed one is "Monitor {i}" (1-based), and the
// entry that is the primary monitor (the same one the descriptor picks) is marked primary.
Result<std::vector<CaptureMonitor>, CaptureError> capture_monitors(MonitorSource& source);

// A scale factor that is not finite or not above 0 becomes 1, with a log line.
double clean_scale_factor(double scale_factor, const std::string& monitor_name);

// Grabs exactly `rect` (virtual-desktop pixels) as an opaque RGBA frame. The name is the
// system's own for its one grab entry point; here it copies through `grabber` (XShmGetImage, or
// XGetImage without shared memory, on X11), and nothing of GDI is involved.
Result<std::pair<CapturedFrame, GrabTimings>, CaptureError> capture_monitor_gdi(
    ScreenGrabber& grabber, const PhysicalRect& rect);

}  // namespace kestrova
