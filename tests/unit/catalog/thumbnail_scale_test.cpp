#include "catalog/thumbnail_scale.h"

#include <gtest/gtest.h>

#include <random>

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

// Each target pixel averaged on its own over the cells its box covers, as the size rule
// defines them: [floor(i·n/N), ceil((i+1)·n/N)).
std::vector<uint8_t> reference_average(const std::vector<uint8_t>& rgba, PixelSize source,
                                       PixelSize target) {
    const auto cells = [](uint64_t i, uint64_t n, uint64_t count) {
        const uint64_t begin = i * n / count;
        return std::pair{begin, std::max(begin + 1, ((i + 1) * n + count - 1) / count)};
    };
    std::vector<uint8_t> out;
    for (uint32_t r = 0; r < target.height; ++r) {
        const auto [top, bottom] = cells(r, source.height, target.height);
        for (uint32_t c = 0; c < target.width; ++c) {
            const auto [left, right] = cells(c, source.width, target.width);
            for (size_t channel = 0; channel < 4; ++channel) {
                uint64_t sum = 0;
                for (uint64_t y = top; y < bottom; ++y) {
                    for (uint64_t x = left; x < right; ++x) {
                        sum += rgba[(y * source.width + x) * 4 + channel];
                    }
                }
                out.push_back(static_cast<uint8_t>(sum / ((bottom - top) * (right - left))));
            }
        }
    }
    return out;
}

// Noise at whole and uneven ratios both ways, where neighbouring boxes share a row, a column
// or both, down to a single row or column, and boxes taller than 257 rows, whose sums take
// more than 16 bits.
TEST(BoxAverage, MatchesEachBoxAveragedOnItsOwn) {
    std::mt19937 random(7);
    const std::pair<PixelSize, PixelSize> cases[] = {
        {{1366, 768}, {640, 359}}, {{1920, 1080}, {640, 360}}, {{5000, 3}, {640, 1}},
        {{3, 7}, {2, 3}},          {{1, 5}, {1, 2}},           {{7, 1}, {3, 1}},
        {{9, 9}, {9, 9}},          {{700, 1300}, {344, 640}},  {{2, 180000}, {1, 640}},
    };
    for (const auto& [source, target] : cases) {
        std::vector<uint8_t> rgba(uint64_t{source.width} * source.height * 4);
        for (uint8_t& byte : rgba) {
            byte = static_cast<uint8_t>(random());
        }
        EXPECT_EQ(box_average(rgba, source, target), reference_average(rgba, source, target))
            << source.width << "x" << source.height << " to " << target.width << "x"
            << target.height;
    }
}

// The largest sums of either width: every byte 255 over a box of 257 rows, the most that 16
// bits hold, and of 258.
TEST(BoxAverage, FullBytesOverTheTallestBoxesStayFull) {
    for (const uint32_t rows : {257u, 258u}) {
        const std::vector<uint8_t> full(uint64_t{3} * rows * 4, 255);
        EXPECT_EQ(box_average(full, {3, rows}, {1, 1}), std::vector<uint8_t>(4, 255)) << rows;
    }
}

}  // namespace
}  // namespace kestrova
