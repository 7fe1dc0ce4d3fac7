#include "catalog/thumbnail_scale.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(ThumbnailSize, Table) {
    struct Case {
        PixelSize source;
        PixelSize expected;
    };
    const Case cases[] = {
        {{1920, 1080}, {640, 360}}, {{1080, 1920}, {360, 640}},  {{1366, 768}, {640, 359}},
        {{640, 480}, {640, 480}},   {{641, 100}, {640, 99}},     {{5000, 3}, {640, 1}},
        {{0, 5000}, {0, 5000}},     {{4000000000, 2}, {640, 1}}, {{1, 1}, {1, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(thumbnail_size(c.source), c.expected) << c.source.width << "x" << c.source.height;
    }
}

TEST(BoxAverage, HalvesRoundDownAndAlphaIsUnweighted) {
    const std::vector<uint8_t> pair{255, 0, 0, 255, 0, 0, 255, 255};
    EXPECT_EQ(box_average(pair, {2, 1}, {1, 1}), (std::vector<uint8_t>{127, 0, 127, 255}));
    const std::vector<uint8_t> translucent{200, 0, 0, 0, 0, 0, 0, 255};
    EXPECT_EQ(box_average(translucent, {2, 1}, {1, 1}), (std::vector<uint8_t>{100, 0, 0, 127}));
}

TEST(BoxAverage, WholeRatioUsesDisjointBoxes) {
    // 4×2 → 2×1: each target pixel averages a 2×2 box of its own.
    std::vector<uint8_t> source;
    for (const uint8_t v : {0, 10, 100, 110, 20, 30, 120, 130}) {
        source.insert(source.end(), {v, v, v, 255});
    }
    EXPECT_EQ(box_average(source, {4, 2}, {2, 1}),
              (std::vector<uint8_t>{15, 15, 15, 255, 115, 115, 115, 255}));
}

TEST(BoxAverage, UnevenRatioSharesTheMiddleColumn) {
    // 3×1 → 2×1: columns [0, 2) and [1, 3).
    const std::vector<uint8_t> source{0, 0, 0, 0, 90, 90, 90, 90, 255, 255, 255, 255};
    EXPECT_EQ(box_average(source, {3, 1}, {2, 1}),
              (std::vector<uint8_t>{45, 45, 45, 45, 172, 172, 172, 172}));
}

TEST(BoxAverage, FullSizeFrameKeepsEverySourcePixelCovered) {
    const PixelSize source{1366, 768};
    std::vector<uint8_t> rgba(uint64_t{source.width} * source.height * 4, 200);
    const PixelSize target = thumbnail_size(source);
    const std::vector<uint8_t> out = box_average(rgba, source, target);
    ASSERT_EQ(out.size(), uint64_t{target.width} * target.height * 4);
    for (const uint8_t byte : out) {
        ASSERT_EQ(byte, 200);
    }
}

}  // namespace
}  // namespace kestrova
