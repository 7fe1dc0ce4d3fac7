#pragma once
// The PNG files this program writes, and most others, decoded without libpng: 8-bit RGBA or
// RGB, not interlaced, without a transparency chunk, inflated with libdeflate. Everything else,
// and every file with the least damage, is left to libpng, so its answers and error texts stay
// the decoder's.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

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

// Takes a picture a row at a time.
class RowSink {
  public:
    virtual ~RowSink() = default;
    // The picture's size, before its first row; a decoder that gives up part way through and
    // hands the picture to another decoder begins again here.
    virtual void begin(uint32_t width, uint32_t height) = 0;
    // The next row from the top: width × 4 bytes of 8-bit RGBA, valid during the call.
    virtual void row(const uint8_t* rgba) = 0;
};

// The pictures decode_plain_png takes, handed to `sink` row by row without their pixels ever
// being held whole: the image stream inflates into `inflated` (used again when it already has
// the room) and each row is unfiltered there. False where decode_plain_png gives nothing;
// rows may have reached the sink before a row of an unknown filter type is found.
bool decode_plain_png_rows(std::span<const uint8_t> bytes, uint64_t max_pixels,
                           std::vector<uint8_t>& inflated, RowSink& sink);

}  // namespace kestrova
