#pragma once
// PNG encoding on every core: the rows are split into bands, each band is filtered and
// deflated on its own worker as an independent deflate segment (ended with a sync flush, the
// last one with the final block) primed with the 32 KiB of filtered data before it, and the
// segments are joined into one zlib stream whose Adler-32 is combined from the bands'. The
// result is an ordinary PNG; for a given picture, level and band count it is always the same.

#include <cstdint>
#include <vector>

#include "capture/screen_types.h"

namespace kestrova {

// Pictures below this many pixels are encoded on the calling thread with libpng: splitting
// them costs more than it saves.
inline constexpr uint64_t kParallelPngMinPixels = 512 * 512;

// The number of threads the encoder spreads a picture over (the machine's cores).
unsigned png_encoder_threads();

// RGBA 8-bit PNG of a valid frame (buffer length checked by the caller) with `bands` bands
// (at least 1, at most the number of rows), at zlib `level`. Each row's filter is the one with
// the smallest sum of absolute differences.
std::vector<uint8_t> encode_png_parallel(const CapturedFrame& frame, int level, unsigned bands);

}  // namespace kestrova
