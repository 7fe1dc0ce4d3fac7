#pragma once
// The thumbnail's size rule and the box-average reduction, on 8-bit RGBA pixels.

#include <cstdint>
#include <span>
#include <vector>

namespace kestrova {

inline constexpr uint32_t kThumbnailMaxSide = 640;

struct PixelSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const PixelSize&) const = default;
};

// The longer side becomes 640 and the shorter is rounded down (at least 1), when both sides
// are non-zero and the longer exceeds 640; otherwise the size is kept.
PixelSize thumbnail_size(PixelSize source);

// Each target pixel is the average, rounded down channel by channel (alpha unweighted), of the
// source box it covers; neighbouring boxes share a row or column when the ratio is not whole.
// `rgba` holds source.width × source.height × 4 bytes; the result target.width × target.height × 4.
std::vector<uint8_t> box_average(std::span<const uint8_t> rgba, PixelSize source, PixelSize target);

}  // namespace kestrova
