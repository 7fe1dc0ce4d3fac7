/*
 * Converts selections in scaled logical units into whole desktop pixels and renders coordinate
 * values as text. A selection's edges are scaled, rounded outward and saturated to 32 bits, then
 * moved to the monitor's origin and clipped to its bounds in 64-bit arithmetic, so the sums cannot
 * overflow. The text side builds on one shortest-form number writer, to which the logical
 * rectangle's form adds a fraction for whole numbers.
 */
#include "screen/geometry.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace kestrova {
namespace {

// Absorbs floating-point noise at pixel edges: with x 0.1, width 0.2 and scale 10 the end computes
// to 3.0000000000000004, which would round up to 4 pixels instead of 3.
constexpr double kEdgeTolerance = 1e-9;

int32_t saturate_i32(double value) {
    // Casting NaN or an out-of-range double to an integer is undefined behaviour, and NaN would
    // slip past both comparisons below, so it is handled first.
    if (std::isnan(value)) {
        return 0;
    }
    constexpr double lowest = std::numeric_limits<int32_t>::min();
    constexpr double highest = std::numeric_limits<int32_t>::max();
    if (value <= lowest) {
        return std::numeric_limits<int32_t>::min();
    }
    if (value >= highest) {
        return std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(value);
}

}  // namespace

std::string float_text_plain(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "inf" : "-inf";
    }
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string float_text(double value) {
    std::string text = float_text_plain(value);
    // Infinity has neither a point nor an exponent, so the finite check keeps it from becoming
    // "inf.0"; 1e20 stays "1e+20".
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return text;
}

std::string to_string(const LogicalRect& rect) {
    return fmt::format(
        "LogicalRect {{ origin: LogicalPoint {{ x: {}, y: {} }}, size: LogicalSize {{ width: {}, "
        "height: {} }} }}",
        float_text(rect.origin.x), float_text(rect.origin.y), float_text(rect.size.width),
        float_text(rect.size.height));
}

std::string to_string(const PhysicalRect& rect) {
    return fmt::format(
        "PhysicalRect {{ origin: PhysicalPoint {{ x: {}, y: {} }}, size: PhysicalSize {{ width: "
        "{}, height: {} }} }}",
        rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
}

std::string monitor_id(const std::string& name, PhysicalPoint origin) {
    return fmt::format("{}@{},{}", name, origin.x, origin.y);
}

CaptureMonitor physical_rect_monitor(const PhysicalRect& rect) {
    return CaptureMonitor{"physical-rect", "physical-rect", 1.0, rect.origin, rect.size, false};
}

double physical_to_logical(double value, double scale_factor) {
    return value / scale_factor;
}

std::optional<PhysicalRect> selection_to_physical(const LogicalRect& selection,
                                                  const CaptureMonitor& monitor) {
    const double s = monitor.scale_factor;
    // Monitor descriptions carry a cleaned scale (finite, above 0); anything else covers nothing.
    if (!(s > 0) || !std::isfinite(s)) {
        return std::nullopt;
    }
    const double x = selection.origin.x;
    const double y = selection.origin.y;
    // At scale 1.5, x 10.5 and width 20 give edges at 15.75 and 45.75, so the offsets are 15 and
    // 46.
    const int64_t left_offset = saturate_i32(std::floor(x * s + kEdgeTolerance));
    const int64_t top_offset = saturate_i32(std::floor(y * s + kEdgeTolerance));
    const int64_t right_offset =
        saturate_i32(std::ceil((x + selection.size.width) * s - kEdgeTolerance));
    const int64_t bottom_offset =
        saturate_i32(std::ceil((y + selection.size.height) * s - kEdgeTolerance));

    const int64_t ox = monitor.origin.x;
    const int64_t oy = monitor.origin.y;
    int64_t left = ox + left_offset;
    int64_t top = oy + top_offset;
    // Measured before the left and top edges are clamped: offsets -10 and 20 at origin 0 give
    // width 30 and right edge 20, and clamping left to 0 then leaves 20 pixels. Clamping first
    // would put the right edge at 30.
    const int64_t width = std::max<int64_t>(right_offset - left_offset, 0);
    const int64_t height = std::max<int64_t>(bottom_offset - top_offset, 0);

    const int64_t right = std::min<int64_t>(left + width, ox + monitor.size.width);
    const int64_t bottom = std::min<int64_t>(top + height, oy + monitor.size.height);
    left = std::max(left, ox);
    top = std::max(top, oy);
    if (right - left <= 0 || bottom - top <= 0) {
        return std::nullopt;
    }
    return PhysicalRect{{static_cast<int32_t>(left), static_cast<int32_t>(top)},
                        {static_cast<uint32_t>(right - left), static_cast<uint32_t>(bottom - top)}};
}

}  // namespace kestrova
