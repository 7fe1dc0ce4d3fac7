#pragma once
// The monitors of the X screen from RandR 1.5 (`XRRGetMonitors`): names, positions, sizes and
// RandR's primary mark, with the scale factor given per monitor by `scale_of`.

#include <X11/Xlib.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/monitors.h"

namespace kestrova {

class X11MonitorSource : public MonitorSource {
  public:
    using ScaleOf = std::function<double(const DisplayMonitor&)>;

    // Connects to `display_name` ($DISPLAY when absent) on first use, on its own connection.
    explicit X11MonitorSource(ScaleOf scale_of,
                              std::optional<std::string> display_name = std::nullopt);
    ~X11MonitorSource() override;

    Result<std::vector<DisplayMonitor>, std::string> monitors() override;

  private:
    std::mutex mutex_;
    ScaleOf scale_of_;
    std::optional<std::string> display_name_;
    Display* display_ = nullptr;
};

}  // namespace kestrova
