#pragma once
// Time that passed while the machine had CPU to spare: the wall time since a start minus the
// time the kernel counts as some task waiting for a CPU meanwhile. A test that bounds how soon
// the program reacts measures with it, so other tests loading the machine do not fail it.

#include <chrono>
#include <optional>

#include "system/cpu_pressure.h"

namespace kestrova::test {

class UnstarvedTime {
  public:
    UnstarvedTime()
        : since_(std::chrono::steady_clock::now()), stalled_before_(cpu_stall_total()) {}

    std::chrono::steady_clock::duration elapsed() const {
        auto waited = std::chrono::steady_clock::now() - since_;
        const auto stalled_now = cpu_stall_total();
        if (stalled_before_ && stalled_now) {
            waited -= *stalled_now - *stalled_before_;
        }
        return waited;
    }

  private:
    std::chrono::steady_clock::time_point since_;
    std::optional<std::chrono::microseconds> stalled_before_;
};

}  // namespace kestrova::test
