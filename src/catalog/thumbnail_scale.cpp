#include "catalog/thumbnail_scale.h"

#include <algorithm>
#include <array>

namespace kestrova {
namespace {

struct Span1D {
    uint64_t begin = 0;
    uint64_t end = 0;
};

// Source cells [floor(i·n/N), ceil((i+1)·n/N)) of target cell i, at least one cell, within n.
Span1D source_cells(uint64_t i, uint64_t n, uint64_t target) {
    const uint64_t begin = i * n / target;
    const uint64_t end = ((i + 1) * n + target - 1) / target;
    return {begin, std::clamp(end, begin + 1, n)};  // begin < n, since i < target
}

}  // namespace

PixelSize thumbnail_size(PixelSize source) {
    const uint64_t longer = std::max(source.width, source.height);
    if (source.width == 0 || source.height == 0 || longer <= kThumbnailMaxSide) {
        return source;
    }
    const auto scaled = [longer](uint64_t side) {
        return static_cast<uint32_t>(std::max<uint64_t>(1, side * kThumbnailMaxSide / longer));
    };
    return {scaled(source.width), scaled(source.height)};
}

std::vector<uint8_t> box_average(std::span<const uint8_t> rgba, PixelSize source,
                                 PixelSize target) {
    std::vector<uint8_t> out(uint64_t{target.width} * target.height * 4);
    const uint64_t stride = uint64_t{source.width} * 4;
    std::vector<Span1D> columns(target.width);
    for (uint32_t c = 0; c < target.width; ++c) {
        columns[c] = source_cells(c, source.width, target.width);
    }
    // Each target row first adds up its source rows byte by byte (a plain loop that -O3
    // vectorises), then each box adds up its columns of those sums.
    std::vector<uint64_t> row_sums(stride);
    uint8_t* next = out.data();
    for (uint32_t r = 0; r < target.height; ++r) {
        const Span1D rows = source_cells(r, source.height, target.height);
        std::fill(row_sums.begin(), row_sums.end(), 0);
        for (uint64_t y = rows.begin; y < rows.end; ++y) {
            const uint8_t* line = rgba.data() + y * stride;
            for (uint64_t i = 0; i < stride; ++i) {
                row_sums[i] += line[i];
            }
        }
        for (const Span1D& cols : columns) {
            std::array<uint64_t, 4> sums{};
            for (uint64_t x = cols.begin; x < cols.end; ++x) {
                for (size_t channel = 0; channel < 4; ++channel) {
                    sums[channel] += row_sums[x * 4 + channel];
                }
            }
            // The average rounded down, multiplied by the inverse instead of four integer
            // divisions: with half a cell added to the sum the exact quotient lies at least
            // 0.5 / count away from an integer, far more than the product's rounding error on
            // a quotient of at most 255.
            const double inverse =
                1.0 / static_cast<double>((rows.end - rows.begin) * (cols.end - cols.begin));
            for (const uint64_t sum : sums) {
                *next++ = static_cast<uint8_t>((static_cast<double>(sum) + 0.5) * inverse);
            }
        }
    }
    return out;
}

}  // namespace kestrova
