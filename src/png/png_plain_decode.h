#pragma once
// The PNG files this program writes, and most others, decoded without libpng: 8-bit RGBA or
// RGB, not interlaced, without a transparency chunk, inflated with libdeflate. Everything else,
// and every file with the least damage, is left to libpng, so its answers and error texts stay
// the decoder's.

#include <cstdint>
#include <optional>
#include <span>

#include "screen/screen_types.h"

namespace kestrova {

// The picture as 8-bit RGBA (opaque alpha added to RGB), or nothing when the file is not of
// that plain kind, announces more than `max_pixels` pixels, or is damaged in any way: a wrong
// signature or chunk CRC, a chunk out of order, an image stream that does not inflate to
// exactly the rows announced, or a filter type beyond 4.
std::optional<CapturedFrame> decode_plain_png(std::span<const uint8_t> bytes, uint64_t max_pixels);

// The same into `frame`, whose buffer is used again when it already has the room; false where
// decode_plain_png gives nothing, `frame` then holding nothing usable.
bool decode_plain_png_into(std::span<const uint8_t> bytes, uint64_t max_pixels,
                           CapturedFrame& frame);

}  // namespace kestrova
