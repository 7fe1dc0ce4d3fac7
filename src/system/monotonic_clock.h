#pragma once
// Time stamps of recorded frames: CLOCK_MONOTONIC (unaffected by changes of the wall clock) in
// units of 100 ns.

#include <time.h>

#include <cstdint>

namespace kestrova {

inline int64_t monotonic_stamp_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 10'000'000 + now.tv_nsec / 100;
}

}  // namespace kestrova
