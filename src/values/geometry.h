#pragma once
// Screen geometry in the two coordinate systems capture works in: physical pixels of the
// virtual desktop (X pixels) and logical units of the page (physical / scale factor), and the
// monitor description the capture code passes around.

#include <cstdint>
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

}  // namespace kestrova
