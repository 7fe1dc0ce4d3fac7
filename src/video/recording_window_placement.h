#pragma once
// Where a recording's frame and control bar go around the recorded area, so that neither lies
// over a pixel the recording takes: the frame's 3-pixel ring just outside the area, the bar
// below it, else above it, else beside the frame, and inside the area only when the area
// leaves no room anywhere on its monitor (a selection covering the whole monitor).

#include "screen/geometry.h"

namespace kestrova {

// The bar's window, in logical pixels.
inline constexpr double kRecordingBarWidth = 236;
inline constexpr double kRecordingBarHeight = 44;
// The frame's ring, in logical pixels.
inline constexpr double kRecordingFrameRing = 3;

struct RecordingWindowPlaces {
    PhysicalRect frame;
    PhysicalPoint bar;
    bool operator==(const RecordingWindowPlaces&) const = default;
};

// Both places in physical pixels, for a selection in physical pixels of the virtual desktop on
// `monitor`. The work is done in logical pixels (physical / the monitor's scale) and every
// result is a whole number of logical pixels, which is what the shell can place a window on;
// the frame is rounded outwards, so its ring never covers a pixel of the selection.
RecordingWindowPlaces place_recording_windows(const CaptureMonitor& monitor,
                                              const PhysicalRect& selection);

}  // namespace kestrova
