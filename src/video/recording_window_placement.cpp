/*
 * Works out where the recording's frame and bar go, from the monitor and the selection alone. Both
 * rectangles are turned into logical pixels, the frame is the selection widened by its ring, and
 * the bar takes the first place with room. Results are rounded to whole logical pixels before they
 * become physical again.
 */
#include "video/recording_window_placement.h"

#include <algorithm>
#include <cmath>

namespace kestrova {
namespace {

// Kept between the bar and the monitor's edges, and between the bar and the frame.
constexpr double kMargin = 8;

struct Box {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double right() const { return x + width; }
    double bottom() const { return y + height; }
};

Box logical_box(PhysicalPoint origin, PhysicalSize size, double scale) {
    return Box{origin.x / scale, origin.y / scale, size.width / scale, size.height / scale};
}

// Halves round away from zero: 63 logical at scale 1.5 is 94.5, giving 95.
int32_t physical(double logical, double scale) {
    return static_cast<int32_t>(std::llround(logical * scale));
}

// At least `low`; not above `high` unless the range is empty.
double keep_within(double value, double low, double high) {
    // The lower bound wins when the range is empty, a case std::clamp does not allow.
    return std::max(low, std::min(value, high));
}

}  // namespace

RecordingWindowPlaces place_recording_windows(const CaptureMonitor& monitor,
                                              const PhysicalRect& selection) {
    const double s = monitor.scale_factor;
    const Box sel = logical_box(selection.origin, selection.size, s);
    const Box mon = logical_box(monitor.origin, monitor.size, s);

    // At scale 1.5, a selection from x 100 to 300 spans 66.67 to 200 logical; with the ring and
    // rounding, 63 to 203.
    const double frame_left = std::floor(sel.x - kRecordingFrameRing);
    const double frame_top = std::floor(sel.y - kRecordingFrameRing);
    const double frame_right = std::ceil(sel.right() + kRecordingFrameRing);
    const double frame_bottom = std::ceil(sel.bottom() + kRecordingFrameRing);

    // The bar's left edge may lie from min_x to max_x: 8 to 1676 on a 1920 wide monitor at scale
    // 1.
    const double min_x = mon.x + kMargin;
    const double max_x = mon.right() - kRecordingBarWidth - kMargin;
    // A monitor too narrow for the margins gets the bar centred on it.
    double x = min_x <= max_x
                   ? std::clamp(sel.x + sel.width * 0.5 - kRecordingBarWidth / 2, min_x, max_x)
                   : mon.x + (mon.width - kRecordingBarWidth) / 2;
    double y = 0;
    const double below = sel.bottom() + kRecordingFrameRing + kMargin;
    const double above = sel.y - kRecordingFrameRing - kMargin - kRecordingBarHeight;
    const double inside = sel.bottom() - kRecordingBarHeight - 12;
    const double beside_right = frame_right + kMargin;
    const double beside_left = frame_left - kMargin - kRecordingBarWidth;
    // With a monitor bottom of 1080, the bar fits below a selection ending at 1025 or higher up:
    // 1025 + 3 + 8 + 44 = 1080.
    if (mon.bottom() >= below + kRecordingBarHeight) {
        y = below;
    } else if (above >= mon.y) {
        y = above;
    } else if (beside_right <= max_x || beside_left >= min_x) {
        // The right side is preferred when both have room; this replaces the centred x.
        x = beside_right <= max_x ? beside_right : beside_left;
        y = keep_within(inside, mon.y + kMargin, mon.bottom() - kRecordingBarHeight - kMargin);
    } else {
        // Here x stays centred on the selection, as far as the margins allow.
        y = inside;  // no room outside the selection: the bar is recorded
    }

    RecordingWindowPlaces places;
    places.frame.origin = {physical(frame_left, s), physical(frame_top, s)};
    // Sizes are differences of rounded edges, so the right and bottom edges land exactly where
    // they were rounded to.
    places.frame.size = {static_cast<uint32_t>(physical(frame_right, s) - places.frame.origin.x),
                         static_cast<uint32_t>(physical(frame_bottom, s) - places.frame.origin.y)};
    // Centring can give a fraction: a selection at 100, 201 wide, puts the bar at 82.5, which
    // becomes 82.
    places.bar = {physical(std::floor(x), s), physical(std::floor(y), s)};
    return places;
}

}  // namespace kestrova
