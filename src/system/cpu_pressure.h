#pragma once
// How long, in all, tasks of this machine have waited for a CPU: the kernel's pressure stall
// information. A process that gets no answer from another for a while tells "it is stuck" from
// "it had no CPU to run on" by subtracting the time the machine was starved meanwhile.

#include <chrono>
#include <optional>
#include <string_view>

namespace kestrova {

// The "some" line's total of /proc/pressure/cpu's text: the time during which at least one
// runnable task waited for a CPU. Nothing when the text holds no such line.
std::optional<std::chrono::microseconds> parse_cpu_stall_total(std::string_view text);

// The machine's cumulative CPU stall time now; nothing where the kernel does not keep it.
std::optional<std::chrono::microseconds> cpu_stall_total();

// Time since its start during which the machine had CPU to spare: the wall time minus the
// stall time meanwhile (the wall time alone where the kernel keeps none).
class UnstarvedStopwatch {
  public:
    UnstarvedStopwatch();
    // Whether `limit` has passed; the stall time is read only once the wall time says so.
    bool passed(std::chrono::steady_clock::duration limit) const;

  private:
    std::chrono::steady_clock::time_point started_;
    std::optional<std::chrono::microseconds> stalled_before_;
};

}  // namespace kestrova
