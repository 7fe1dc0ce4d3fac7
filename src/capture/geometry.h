#pragma once
// Screen geometry in the two coordinate systems capture works in: physical pixels of the
// virtual desktop (X pixels) and logical units of the page (physical / scale factor), the
// monitor description the capture code passes around, and the conversions between them.

#include <cstdint>
#include <optional>
#include <string>

namespace kestrova {

struct LogicalPoint {
    double x = 0;
    double y = 0;
    bool operator==(const LogicalPoint&) const = default;
};

struct LogicalSize {
    double width = 0;
    double height = 0;
    bool operator==(const LogicalSize&) const = default;
};

// Not normalised: a zero or negative size is kept and maps to nothing.
struct LogicalRect {
    LogicalPoint origin;
    LogicalSize size;
    bool operator==(const LogicalRect&) const = default;
};

struct PhysicalPoint {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const PhysicalPoint&) const = default;
};

struct PhysicalSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const PhysicalSize&) const = default;
};

// Covers x to x + width and y to y + height, right and bottom edges exclusive.
struct PhysicalRect {
    PhysicalPoint origin;
    PhysicalSize size;
    bool operator==(const PhysicalRect&) const = default;
};

struct CaptureMonitor {
    std::string id;  // "{name}@{x},{y}"; the overlay page sends it back with a selection
    std::string name;
    double scale_factor = 1.0;  // physical pixels per logical unit, above 0
    PhysicalPoint origin;
    PhysicalSize size;  // the full monitor, not its work area
    bool is_primary = false;
    bool operator==(const CaptureMonitor&) const = default;
};

// f64 in its shortest round-trip text, with ".0" after whole numbers ("40.0", "15.5").
std::string float_text(double value);
// f64 in its shortest round-trip text without a forced fraction ("1", "1.25").
std::string float_text_plain(double value);

// The structured text forms written into log lines.
std::string to_string(const LogicalRect& rect);
std::string to_string(const PhysicalRect& rect);

std::string monitor_id(const std::string& name, PhysicalPoint origin);

// The monitor a bare rectangle stands for: id and name "physical-rect", scale 1.
CaptureMonitor physical_rect_monitor(const PhysicalRect& rect);

double physical_to_logical(double value, double scale_factor);

// The physical pixels a page selection covers on `monitor`, clamped to the monitor, or none
// when nothing of it lies there. The selection is measured from the monitor's top-left corner
// in logical units (the overlay window covers exactly the monitor); the result is in
// virtual-desktop pixels. Start edges round down and end edges up, with a 1e-9 tolerance.
std::optional<PhysicalRect> selection_to_physical(const LogicalRect& selection,
                                                  const CaptureMonitor& monitor);

}  // namespace kestrova
