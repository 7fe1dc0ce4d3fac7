#pragma once
// Start at login in memory: the real state, failures on reading or writing, and every change
// asked for.

#include <optional>
#include <string>
#include <vector>

#include "platform/autostart.h"

namespace kestrova::test {

class FakeAutostart : public Autostart {
  public:
    bool enabled = false;
    std::optional<std::string> read_error;
    std::optional<std::string> write_error;
    std::vector<bool> set_calls;

    Result<bool, std::string> is_enabled() override;
    Result<void, std::string> set_enabled(bool value) override;
};

}  // namespace kestrova::test
