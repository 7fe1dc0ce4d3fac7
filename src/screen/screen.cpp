/*
 * Describes the monitors a source reports and grabs a rectangle of the screen into a newly
 * allocated frame. Both monitor queries choose the primary through the same index search and build
 * entries through the same helper, which replaces missing names and unusable scale factors. The
 * grab checks the size limits before reserving memory, then lets the grabber fill the buffer.
 */
#include "screen/screen.h"

#include <cmath>
#include <limits>
#include <new>

#include <fmt/format.h>

#include "system/log.h"

namespace kestrova {
namespace {

// The far edges are exclusive: a monitor at x -1920 with width 1920 ends at 0 and does not hold
// the origin. The 64-bit sums cannot overflow.
bool contains_desktop_origin(const DisplayMonitor& monitor) {
    const int64_t x = monitor.origin.x;
    const int64_t y = monitor.origin.y;
    return x <= 0 && y <= 0 && x + monitor.size.width > 0 && y + monitor.size.height > 0;
}

// Each rule scans the whole list before the next is tried, so a flagged monitor wins over an
// earlier one that merely holds the origin. Of several matches the first is taken, and only an
// empty list gives none.
std::optional<size_t> primary_index(const std::vector<DisplayMonitor>& monitors) {
    for (size_t i = 0; i < monitors.size(); ++i) {
        if (monitors[i].is_primary) {
            return i;
        }
    }
    for (size_t i = 0; i < monitors.size(); ++i) {
        if (contains_desktop_origin(monitors[i])) {
            return i;
        }
    }
    if (!monitors.empty()) {
        return 0;
    }
    return std::nullopt;
}

// The fallback name goes into the id as well, so the id of an unnamed monitor depends on the
// caller: "Primary monitor@0,0" or "Monitor 1@0,0".
CaptureMonitor describe(const DisplayMonitor& monitor, std::string fallback_name, bool is_primary) {
    std::string name = monitor.name.value_or(std::move(fallback_name));
    const double scale = clean_scale_factor(monitor.scale_factor, name);
    return CaptureMonitor{
        monitor_id(name, monitor.origin), name, scale, monitor.origin, monitor.size, is_primary};
}

}  // namespace

double clean_scale_factor(double scale_factor, const std::string& monitor_name) {
    // Infinity is above 0, so the comparison alone would let it through.
    if (std::isfinite(scale_factor) && scale_factor > 0) {
        return scale_factor;
    }
    log_info("[capture] monitor {} reports scale factor {}; using 1", monitor_name,
             float_text_plain(scale_factor));
    return 1.0;
}

Result<CaptureMonitor, CaptureError> primary_monitor_descriptor(MonitorSource& source) {
    auto monitors = source.monitors();
    if (!monitors) {
        return unexpected(CaptureError::native(monitors.error()));
    }
    const auto index = primary_index(*monitors);
    if (!index) {
        return unexpected(CaptureError::no_primary_monitor());
    }
    return describe((*monitors)[*index], "Primary monitor", true);
}

Result<std::vector<CaptureMonitor>, CaptureError> capture_monitors(MonitorSource& source) {
    auto monitors = source.monitors();
    if (!monitors) {
        return unexpected(CaptureError::native(monitors.error()));
    }
    const auto primary = primary_index(*monitors);
    if (!primary) {
        return unexpected(CaptureError::no_primary_monitor());
    }
    std::vector<CaptureMonitor> list;
    for (size_t i = 0; i < monitors->size(); ++i) {
        list.push_back(describe((*monitors)[i], fmt::format("Monitor {}", i + 1), i == *primary));
    }
    return list;
}

Result<std::pair<CapturedFrame, GrabTimings>, CaptureError> capture_monitor_gdi(
    ScreenGrabber& grabber, const PhysicalRect& rect) {
    const CaptureMonitor target = physical_rect_monitor(rect);
    const uint32_t width = target.size.width;
    const uint32_t height = target.size.height;
    constexpr uint32_t kMaxSide = std::numeric_limits<int32_t>::max();
    if (width > kMaxSide) {
        return unexpected(CaptureError::native("monitor width is too large"));
    }
    if (height > kMaxSide) {
        return unexpected(CaptureError::native("monitor height is too large"));
    }
    // Both sides are at most 2^31 - 1 here, so the 64-bit product cannot wrap; a 32-bit product
    // would turn 65536 x 65536 into 0.
    const uint64_t pixels = uint64_t{width} * height;
    if (pixels == 0) {
        return unexpected(
            CaptureError::native(fmt::format("capture area is empty: {}x{}", width, height)));
    }
    if (pixels > kMaxFramePixels) {
        return unexpected(
            CaptureError::native(fmt::format("capture area is too large: {}x{}", width, height)));
    }
    CapturedFrame frame;
    try {
        frame.rgba.resize(pixels * 4);
    } catch (const std::bad_alloc&) {
        return unexpected(CaptureError::native(
            fmt::format("not enough memory for a {}x{} capture", width, height)));
    }
    frame.width = width;
    frame.height = height;
    GrabTimings timings;
    // The grabber gets a bare pointer, so the buffer must already have its full size of four bytes
    // per pixel.
    auto grabbed = grabber.grab_into(rect, frame.rgba.data(), timings);
    if (!grabbed) {
        return unexpected(CaptureError::native(grabbed.error()));
    }
    return std::pair{std::move(frame), std::move(timings)};
}

}  // namespace kestrova
