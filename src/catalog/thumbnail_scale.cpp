#include "catalog/thumbnail_scale.h"

#include <algorithm>
#include <array>

namespace kestrova {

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

// Source cells [floor(i·n/N), ceil((i+1)·n/N)) of target cell i, at least one cell, within n.
BoxReduction::Cells BoxReduction::source_cells(uint64_t i, uint64_t n, uint64_t target) {
    const uint64_t begin = i * n / target;
    const uint64_t end = ((i + 1) * n + target - 1) / target;
    return {begin, std::clamp(end, begin + 1, n)};  // begin < n, since i < target
}

BoxReduction::BoxReduction(PixelSize source, PixelSize target)
    : source_(source),
      target_(target),
      columns_(target.width),
      row_sums_(uint64_t{source.width} * 4),
      out_(uint64_t{target.width} * target.height * 4) {
    for (uint32_t c = 0; c < target.width; ++c) {
        columns_[c] = source_cells(c, source.width, target.width);
    }
}

// A source row counts towards every target row whose cells hold it: one, or two where
// neighbouring target rows share it.
void BoxReduction::add_row(const uint8_t* rgba) {
    const uint32_t y = next_source_row_++;
    const size_t length = row_sums_.size();
    while (target_row_ < target_.height) {
        const Cells rows = source_cells(target_row_, source_.height, target_.height);
        if (y < rows.begin) {
            return;
        }
        // Plain loops over the row's bytes, which -O3 vectorises. A sum of up to 2^24 rows
        // fits in 32 bits, and no picture has that many.
        uint32_t* sums = row_sums_.data();
        if (target_row_started_) {
            for (size_t i = 0; i < length; ++i) {
                sums[i] += rgba[i];
            }
        } else {
            for (size_t i = 0; i < length; ++i) {
                sums[i] = rgba[i];
            }
            target_row_started_ = true;
        }
        if (y + 1 < rows.end) {
            return;
        }
        finish_target_row(rows.end - rows.begin);
    }
}

// Each box adds up its columns of the row sums.
void BoxReduction::finish_target_row(uint64_t row_count) {
    uint8_t* next = out_.data() + uint64_t{target_row_} * target_.width * 4;
    for (const Cells& cols : columns_) {
        std::array<uint64_t, 4> sums{};
        for (uint64_t x = cols.begin; x < cols.end; ++x) {
            for (size_t channel = 0; channel < 4; ++channel) {
                sums[channel] += row_sums_[x * 4 + channel];
            }
        }
        // The average rounded down, multiplied by the inverse instead of four integer
        // divisions: with half a cell added to the sum the exact quotient lies at least
        // 0.5 / count away from an integer, far more than the product's rounding error on
        // a quotient of at most 255.
        const double inverse = 1.0 / static_cast<double>(row_count * (cols.end - cols.begin));
        for (const uint64_t sum : sums) {
            *next++ = static_cast<uint8_t>((static_cast<double>(sum) + 0.5) * inverse);
        }
    }
    ++target_row_;
    target_row_started_ = false;
}

std::vector<uint8_t> box_average(std::span<const uint8_t> rgba, PixelSize source,
                                 PixelSize target) {
    BoxReduction reduction(source, target);
    const uint64_t stride = uint64_t{source.width} * 4;
    for (uint32_t y = 0; y < source.height; ++y) {
        reduction.add_row(rgba.data() + y * stride);
    }
    return reduction.take();
}

}  // namespace kestrova
