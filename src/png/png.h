#pragma once
// PNG files in memory: the encoder every capture, saved file and thumbnail goes through, and a
// decoder that refuses pictures too large to hold before it reserves anything.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "png/png_plain_decode.h"
#include "screen/screen_types.h"
#include "system/result.h"

namespace kestrova {

enum class CompressionChoice {
    Default = 0,  // deflate level 6
    Fast = 1,     // deflate level 1
    Best = 2,     // deflate level 9
};

int zlib_level(CompressionChoice compression);

// Where the encoder may work: on every usable CPU, or on the calling thread alone for callers
// that already keep each CPU busy with a picture of its own.
enum class EncodeThreads { Usable, Calling };

// RGBA, 8 bits a channel, no ancillary chunk, through the band encoder (png_parallel.h): small
// pictures, and every picture with EncodeThreads::Calling, in one band on the calling thread,
// larger ones on every usable CPU.
// Fails with CaptureError Png when the frame is empty or its buffer is not
// width * height * 4 bytes (checked in 64-bit arithmetic).
Result<std::vector<uint8_t>, CaptureError> encode_png(
    const CapturedFrame& frame, CompressionChoice compression,
    EncodeThreads threads = EncodeThreads::Usable);

// The picture as one PNG and, from the same encode on the usable CPUs, as `strips` horizontal
// strips of equal height (at most one a row), each a PNG of its own, top to bottom: for a
// reader that decodes several pictures at once. Fails as encode_png.
struct PngWithStrips {
    std::vector<uint8_t> whole;
    std::vector<std::vector<uint8_t>> strips;
};
Result<PngWithStrips, CaptureError> encode_png_with_strips(const CapturedFrame& frame,
                                                           CompressionChoice compression,
                                                           unsigned strips);

// libpng with zlib at a level, its filters at libpng's defaults, on the calling thread: the
// reference the encoder is measured against. The frame must already be valid.
Result<std::vector<uint8_t>, std::string> encode_png_libpng(const CapturedFrame& frame,
                                                            int zlib_level);

// Decodes to 8-bit RGBA: palettes expand to RGB, samples under 8 bits widen to 8, a
// transparency chunk becomes alpha and an opaque alpha is added where there is none; 16-bit
// samples stay 16. Anything but 8-bit RGBA after that is refused with
// "unsupported PNG format {colour}/{depth}" ("GrayscaleAlpha/Eight", "Rgba/Sixteen"). A header
// announcing more than `max_pixels` pixels is refused before the pixels are reserved.
Result<CapturedFrame, std::string> decode_png(std::span<const uint8_t> bytes, uint64_t max_pixels);
// Both go through the plain decoder first (png_plain_decode.h) and through libpng for anything
// it declines.
//
// The same from a file, read whole when its size is one a picture can have (else through an
// 8 KiB buffer); an unreadable file gives the system's error text.
Result<CapturedFrame, std::string> decode_png_file(const std::filesystem::path& path,
                                                   uint64_t max_pixels);

// Both into `frame`, whose buffer is used again, without being cleared, when it already has the
// room: a thread decoding picture after picture of one size reserves it once. After a failure
// `frame` holds nothing usable.
Result<void, std::string> decode_png_into(std::span<const uint8_t> bytes, uint64_t max_pixels,
                                          CapturedFrame& frame);
Result<void, std::string> decode_png_file_into(const std::filesystem::path& path,
                                               uint64_t max_pixels, CapturedFrame& frame);

// What a thread reading picture file after picture file row by row keeps between them, so that
// each buffer is reserved once.
struct PngRowBuffers {
    std::vector<uint8_t> file;
    std::vector<uint8_t> inflated;
    CapturedFrame frame;  // a picture only libpng takes, decoded whole
};

// A PNG file's picture handed to `sink` row by row (png_plain_decode.h): straight from the
// plain decoder, or, for what it declines, decoded whole as decode_png_file_into does and then
// handed over. Fails as decode_png_file_into does; `sink` may have been begun before a failure.
Result<void, std::string> decode_png_file_rows(const std::filesystem::path& path,
                                               uint64_t max_pixels, PngRowBuffers& buffers,
                                               RowSink& sink);

}  // namespace kestrova
