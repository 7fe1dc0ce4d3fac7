#include "catalog/thumbnail_scale.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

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

BoxReduction::BoxReduction(PixelSize source, PixelSize target, std::vector<uint8_t>& out)
    : source_(source), target_(target), columns_(target.width), column_inverse_(target.width) {
    out.resize(uint64_t{target.width} * target.height * 4);
    out_ = out.data();
    for (uint32_t c = 0; c < target.width; ++c) {
        columns_[c] = source_cells(c, source.width, target.width);
        column_inverse_[c] = 1.0 / static_cast<double>(columns_[c].end - columns_[c].begin);
    }
    uint64_t tallest = 0;
    for (uint32_t r = 0; r < target.height; ++r) {
        const Cells rows = source_cells(r, source.height, target.height);
        tallest = std::max(tallest, rows.end - rows.begin);
    }
    const size_t length = size_t{source.width} * 4;
    if (tallest <= 257) {
        narrow_sums_.resize(length);
    } else {
        wide_sums_.resize(length);
    }
}

// A source row counts towards every target row whose cells hold it: one, or two where
// neighbouring target rows share it.
void BoxReduction::add_row(const uint8_t* rgba) {
    if (wide_sums_.empty()) {
        add(narrow_sums_, rgba);
    } else {
        add(wide_sums_, rgba);
    }
}

template <class Sum>
void BoxReduction::add(std::vector<Sum>& sums, const uint8_t* rgba) {
    const uint32_t y = next_source_row_++;
    while (target_row_ < target_.height) {
        const Cells rows = source_cells(target_row_, source_.height, target_.height);
        if (y < rows.begin) {
            return;
        }
        // Plain loops over the row's bytes, which -O3 vectorises.
        Sum* const sum = sums.data();
        if (target_row_started_) {
            for (size_t i = 0; i < sums.size(); ++i) {
                sum[i] = static_cast<Sum>(sum[i] + rgba[i]);
            }
        } else {
            for (size_t i = 0; i < sums.size(); ++i) {
                sum[i] = rgba[i];
            }
            target_row_started_ = true;
        }
        if (y + 1 < rows.end) {
            return;
        }
        finish_target_row(sums, rows.end - rows.begin);
    }
}

namespace {

// One pixel's four channel sums as 32-bit lanes.
__m128i channel_sums(const uint16_t* sums) {
    return _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(sums)),
                              _mm_setzero_si128());
}

__m128i channel_sums(const uint32_t* sums) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums));
}

}  // namespace

// Each box adds up its columns of the row sums, the four channels side by side. A box of fewer
// than 2^23 cells keeps its sums below 2^31; a picture with a larger box would have billions
// of pixels.
template <class Sum>
void BoxReduction::finish_target_row(const std::vector<Sum>& sums, uint64_t row_count) {
    uint8_t* next = out_ + uint64_t{target_row_} * target_.width * 4;
    const __m128d half = _mm_set1_pd(0.5);
    const double row_inverse = 1.0 / static_cast<double>(row_count);
    for (size_t c = 0; c < columns_.size(); ++c) {
        __m128i box = _mm_setzero_si128();
        for (uint64_t x = columns_[c].begin; x < columns_[c].end; ++x) {
            box = _mm_add_epi32(box, channel_sums(sums.data() + x * 4));
        }
        // The average rounded down, multiplied by the inverse instead of four integer
        // divisions: with half a cell added to the sum the exact quotient lies at least
        // 0.5 / count away from an integer, far more than the error of the inverse's and the
        // product's few roundings on a quotient of at most 255.
        const __m128d inverse = _mm_set1_pd(column_inverse_[c] * row_inverse);
        const __m128d low = _mm_mul_pd(_mm_add_pd(_mm_cvtepi32_pd(box), half), inverse);
        const __m128d high = _mm_mul_pd(
            _mm_add_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(box, _MM_SHUFFLE(3, 2, 3, 2))), half),
            inverse);
        const __m128i quotients = _mm_unpacklo_epi64(_mm_cvttpd_epi32(low), _mm_cvttpd_epi32(high));
        const __m128i bytes =
            _mm_packus_epi16(_mm_packs_epi32(quotients, quotients), _mm_setzero_si128());
        const auto pixel = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
        std::memcpy(next, &pixel, 4);
        next += 4;
    }
    ++target_row_;
    target_row_started_ = false;
}

std::vector<uint8_t> box_average(std::span<const uint8_t> rgba, PixelSize source,
                                 PixelSize target) {
    std::vector<uint8_t> out;
    BoxReduction reduction(source, target, out);
    const uint64_t stride = uint64_t{source.width} * 4;
    for (uint32_t y = 0; y < source.height; ++y) {
        reduction.add_row(rgba.data() + y * stride);
    }
    return out;
}

}  // namespace kestrova
