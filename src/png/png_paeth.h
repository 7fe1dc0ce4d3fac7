#pragma once
// The PNG Paeth predictor of the encoder's filters (the decoder has its own, on whole pixels).

#include <cstdint>
#include <cstdlib>

namespace kestrova {

// Whichever of left (a), up (b) and up-left (c) is closest to a + b - c, ties in that order.
inline uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) {
        return static_cast<uint8_t>(a);
    }
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

}  // namespace kestrova
