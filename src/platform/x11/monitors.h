#pragma once
// The monitors of the X screen from RandR 1.5 (`XRRGetMonitors`): names, positions, sizes and
// RandR's primary mark, with the scale factor given per monitor by `scale_of`.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/monitors.h"

namespace kestrova {

using MonitorScaleOf = std::function<double(const DisplayMonitor&)>;

// Connects to `display_name` ($DISPLAY when absent) on first use, on a connection of its own;
// the scale is asked outside that connection's lock, so it may wait for the main thread.
std::unique_ptr<MonitorSource> make_x11_monitor_source(
    MonitorScaleOf scale_of, std::optional<std::string> display_name = std::nullopt);

}  // namespace kestrova
