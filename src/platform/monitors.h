#pragma once
// The monitors of the desktop as the platform reports them, asked afresh on every call from
// any thread.

#include <optional>
#include <string>
#include <vector>

#include "system/result.h"
#include "values/geometry.h"

namespace kestrova {

struct DisplayMonitor {
    std::optional<std::string> name;  // absent when the platform gives none
    PhysicalPoint origin;             // physical pixels of the virtual desktop
    PhysicalSize size;                // the full monitor
    double scale_factor = 1.0;        // as reported; the capture code cleans odd values
    bool is_primary = false;          // the platform's own primary mark (at most one)
};

class MonitorSource {
  public:
    virtual ~MonitorSource() = default;

    // Every monitor in the platform's order, or the platform's error text.
    virtual Result<std::vector<DisplayMonitor>, std::string> monitors() = 0;
};

}  // namespace kestrova
