#pragma once
// PNG encoding on every usable CPU: the rows are split into bands, each band is filtered and
// deflated (libdeflate) on its own worker as an independent deflate segment (ended like a sync
// flush, the last one with the final block), and the segments are joined into one zlib stream
// whose Adler-32 is combined from the bands'. The result is an ordinary PNG; for a given
// picture, level and band count it is always the same.

#include <cstdint>
#include <utility>
#include <vector>

#include "screen/screen_types.h"

namespace kestrova {

// Pictures below this many pixels are encoded in one band on the calling thread: splitting
// them costs more than it saves.
inline constexpr uint64_t kParallelPngMinPixels = uint64_t{256} * 256;

// The fewest rows a band is given when a picture is split over the CPUs.
inline constexpr unsigned kMinBandRows = 16;

// The number of threads the encoder spreads a picture over (the CPUs the process may use).
unsigned png_encoder_threads();

// RGBA 8-bit PNG of a valid frame (buffer length checked by the caller) with `bands` bands
// (at least 1, at most the number of rows), at deflate `level` (1 to 12). Each row's filter
// is the one with the smallest sum of absolute differences among Sub and Up, or among all
// five at level 9 and above.
std::vector<uint8_t> encode_png_parallel(const CapturedFrame& frame, int level, unsigned bands);

// The same PNG, and each of `strips` strips of equal height as a PNG of its own (top to
// bottom, the strip's rows of the frame's width), from one encode in `bands_per_strip` bands a
// strip: every strip's first row is filtered with Sub, which does not read the row above, so
// that it decodes the same alone and in the whole.
std::pair<std::vector<uint8_t>, std::vector<std::vector<uint8_t>>> encode_png_parallel_strips(
    const CapturedFrame& frame, int level, unsigned strips, unsigned bands_per_strip);

}  // namespace kestrova
