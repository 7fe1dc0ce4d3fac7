#pragma once
// The conversions between the two coordinate systems of values/geometry.h and the text forms
// of its values.

#include <optional>
#include <string>

#include "values/geometry.h"

namespace kestrova {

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
