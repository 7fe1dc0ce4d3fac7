#pragma once
// Comparing a picture with the colours it must show, pixel by pixel.

#include <cstdint>
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "screen/screen_types.h"

namespace kestrova::test {

// The colour the pixel at (x, y) of a picture must have, as 0xRRGGBB.
using ExpectedColour = std::function<uint32_t(uint32_t x, uint32_t y)>;

// Success when the red, green and blue of every pixel are `expected`'s; else names the first
// pixel in reading order that differs. Alpha is not compared.
inline ::testing::AssertionResult shows_colours(const CapturedFrame& frame,
                                                const ExpectedColour& expected) {
    for (uint32_t y = 0; y < frame.height; ++y) {
        for (uint32_t x = 0; x < frame.width; ++x) {
            const uint8_t* p = &frame.rgba[(size_t{y} * frame.width + x) * 4];
            const uint32_t shown = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
            const uint32_t want = expected(x, y);
            if (shown != want) {
                return ::testing::AssertionFailure() << fmt::format(
                           "at {},{} the colour is {:06x}, not {:06x}", x, y, shown, want);
            }
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace kestrova::test
