#include "capture/overlay_picture.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

CapturedFrame one_pixel(uint8_t r, uint8_t g, uint8_t b) {
    return CapturedFrame{{r, g, b, 255}, 1, 1};
}

// The levels the page's engine gives under the dim layer, read off the screen: where rounding
// to the nearest level would give one more (22, 29, 32), the engine gives the one below.
TEST(DimmedOverlayPicture, DimsEachColourAsThePageDoes) {
    struct Case {
        uint8_t level;
        uint32_t dimmed;
    };
    for (const Case c : {Case{0, 0}, Case{1, 0}, Case{22, 13}, Case{29, 18}, Case{32, 19},
                         Case{128, 79}, Case{254, 157}, Case{255, 158}}) {
        std::shared_ptr<std::vector<uint32_t>> buffer;
        const OverlayPicture picture = dimmed_overlay_picture(one_pixel(c.level, 255, 0), buffer);
        EXPECT_EQ((*picture.pixels)[0], c.dimmed << 16 | 158u << 8) << int(c.level);
    }
}

// The pixels of the last picture are drawn into again once nothing else holds them.
TEST(DimmedOverlayPicture, DrawsIntoTheLastBufferOnlyWhenNothingElseHoldsIt) {
    std::shared_ptr<std::vector<uint32_t>> buffer;
    {
        const OverlayPicture shown = dimmed_overlay_picture(one_pixel(255, 255, 255), buffer);
        const OverlayPicture next = dimmed_overlay_picture(one_pixel(0, 0, 0), buffer);
        EXPECT_NE(next.pixels, shown.pixels);
        EXPECT_EQ((*shown.pixels)[0], 0x9e9e9eu) << "a picture still held is left as it was";
    }
    const std::vector<uint32_t>* last = buffer.get();
    const OverlayPicture again = dimmed_overlay_picture(one_pixel(255, 255, 255), buffer);
    EXPECT_EQ(again.pixels.get(), last);
    EXPECT_EQ((*again.pixels)[0], 0x9e9e9eu);
}

}  // namespace
}  // namespace kestrova
