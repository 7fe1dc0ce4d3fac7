#pragma once
// Monitors set by the test: any names (or none), scales, primary marks; or a failure.

#include <optional>
#include <string>
#include <vector>

#include "platform/monitors.h"

namespace kestrova::test {

class FakeMonitorSource : public MonitorSource {
  public:
    std::vector<DisplayMonitor> list;
    std::optional<std::string> failure;
    int calls = 0;

    Result<std::vector<DisplayMonitor>, std::string> monitors() override {
        ++calls;
        if (failure) {
            return unexpected(*failure);
        }
        return list;
    }
};

}  // namespace kestrova::test
