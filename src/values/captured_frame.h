#pragma once
// The picture every capture produces, and the timings of the screen grab that made it.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrova {

// RGBA, 8 bits a channel, rows top-down without gaps: rgba.size() == width * height * 4.
struct CapturedFrame {
    std::vector<uint8_t> rgba;
    uint32_t width = 0;
    uint32_t height = 0;
};

// The two phases of a grab: the X call that copies the screen (its name in `copy_call`) and
// the conversion into RGBA.
struct GrabTimings {
    std::string copy_call;
    std::chrono::nanoseconds copy{0};
    std::chrono::nanoseconds convert{0};
};

}  // namespace kestrova
