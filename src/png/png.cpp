/*
 * Turns RGBA frames into PNG bytes and PNG bytes or files back into RGBA frames. Encoding checks
 * the frame, picks a band count and leaves the work to the parallel encoder, with a separate
 * libpng path beside it. Decoding offers bytes held in memory to the plain decoder first and falls
 * back to libpng, which also streams files that were not read whole. Each libpng call sequence
 * runs under a setjmp point in the function that makes it, and the error callback leaves its text
 * in that function's own state before jumping back.
 */
#include "png/png.h"

#include "png/png_parallel.h"
#include "png/png_plain_decode.h"

#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>

#include <fmt/format.h>

namespace kestrova {
namespace {

constexpr size_t kEncodeBufferStart = 8192;
constexpr size_t kFileReadBuffer = 8192;
// 128 MiB (134217728 bytes); open_png_file still reads a file of exactly this size whole.
constexpr uint64_t kWholeFileLimit = uint64_t{128} << 20;

// libpng reports errors through a callback that must not return; the text is kept for the
// caller and control goes back to the setjmp point.
struct PngErrorState {
    std::string message;
};

// The jump lands in the setjmp of decode_from or encode_png_libpng, so that function must still be
// running. The text is copied into the state first, because the message pointer need not outlive
// the jump.
[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
    state->message = message ? message : "unknown PNG error";
    png_longjmp(png, 1);
}

// Warnings leave the picture readable, so they are dropped and decoding or encoding goes on.
void on_png_warning(png_structp, png_const_charp) {}

// The io pointer is the vector given to png_set_write_fn. libpng delivers the file in pieces and
// in order, so appending is enough.
void write_to_vector(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// A vector has nothing to flush, but passing null instead would make libpng use its default flush,
// which takes the io pointer for a FILE.
void flush_nothing(png_structp) {}

// These names go into the "unsupported PNG format" text, so changing one changes the message
// callers see. RGBA has no case of its own and takes the default.
const char* colour_type_name(int colour_type) {
    switch (colour_type) {
        case PNG_COLOR_TYPE_GRAY:
            return "Grayscale";
        case PNG_COLOR_TYPE_RGB:
            return "Rgb";
        case PNG_COLOR_TYPE_PALETTE:
            return "Indexed";
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return "GrayscaleAlpha";
        default:
            return "Rgba";
    }
}

const char* bit_depth_name(int depth) {
    switch (depth) {
        case 1:
            return "One";
        case 2:
            return "Two";
        case 4:
            return "Four";
        case 16:
            return "Sixteen";
        default:
            return "Eight";
    }
}

// Where the decoder's bytes come from: a memory span, or a file read in 8 KiB steps.
struct ByteSource {
    std::span<const uint8_t> memory;
    size_t offset = 0;
    std::FILE* file = nullptr;
};

// libpng expects exactly `length` bytes from each call, so a short read is an error and never a
// partial result. png_error does not return, so the code after it runs only when all the bytes are
// there.
void read_from_source(png_structp png, png_bytep data, png_size_t length) {
    auto* source = static_cast<ByteSource*>(png_get_io_ptr(png));
    if (source->file) {
        if (std::fread(data, 1, length, source->file) != length) {
            png_error(png, std::ferror(source->file) ? "read error" : "unexpected end of file");
        }
        return;
    }
    // `offset` moves only after this test has passed, so it never exceeds the size and the
    // subtraction cannot wrap. With 100 bytes and offset 96, a request for 4 passes and one for 5
    // fails.
    if (source->memory.size() - source->offset < length) {
        png_error(png, "unexpected end of file");
    }
    std::memcpy(data, source->memory.data() + source->offset, length);
    source->offset += length;
}

// Frees the libpng structs on every way out of decode_from, including the return after a jump. It
// is declared after the error state there, so it is destroyed while that state still exists.
struct ReadStructs {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~ReadStructs() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

Result<CapturedFrame, std::string> decode_from(ByteSource& source, uint64_t max_pixels) {
    PngErrorState errors;
    ReadStructs structs;
    structs.png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors, on_png_error, on_png_warning);
    if (!structs.png) {
        return unexpected(std::string("could not create the PNG decoder"));
    }
    structs.info = png_create_info_struct(structs.png);
    if (!structs.info) {
        return unexpected(std::string("could not create the PNG decoder"));
    }
    // Declared ahead of setjmp so that a jump back does not skip their destructors.
    CapturedFrame frame;
    std::vector<png_bytep> rows;
    std::string refusal;
    // Returns 0 when the point is set and 1 when on_png_error jumps here; by then the message is
    // filled in.
    if (setjmp(png_jmpbuf(structs.png))) {
        return unexpected(errors.message);
    }
    png_set_read_fn(structs.png, &source, read_from_source);
    // Reads up to the first pixel data, so the size, format and any transparency chunk are known
    // before anything is allocated for pixels.
    png_read_info(structs.png, structs.info);

    const uint32_t width = png_get_image_width(structs.png, structs.info);
    const uint32_t height = png_get_image_height(structs.png, structs.info);
    const int colour_type = png_get_color_type(structs.png, structs.info);
    const int depth = png_get_bit_depth(structs.png, structs.info);

    // The format after the conversions: palettes become RGB, every image gets an alpha
    // channel, small samples widen to 8 bits and 16-bit samples stay.
    const bool grey =
        colour_type == PNG_COLOR_TYPE_GRAY || colour_type == PNG_COLOR_TYPE_GRAY_ALPHA;
    // Depths 1, 2, 4 and 8 all come out as 8. A 4-bit palette picture therefore passes the next
    // test, while a 1-bit grey one is refused as "GrayscaleAlpha/Eight".
    const int out_depth = depth == 16 ? 16 : 8;
    if (grey || out_depth != 8) {
        refusal = fmt::format(
            "unsupported PNG format {}/{}",
            colour_type_name(grey ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_RGB_ALPHA),
            bit_depth_name(out_depth));
        return unexpected(refusal);
    }
    // Multiplied in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and slip under the limit.
    const uint64_t pixels = uint64_t{width} * height;
    if (pixels > max_pixels) {
        refusal = fmt::format("PNG of {}x{} pixels is too large to decode", width, height);
        return unexpected(refusal);
    }

    png_set_expand(structs.png);
    // The colour type is still the one in the file, as the conversions show only after
    // png_read_update_info. An opaque channel is added only if the file has neither alpha nor a
    // transparency chunk, since png_set_expand already turns that chunk into alpha.
    if (!(png_get_color_type(structs.png, structs.info) & PNG_COLOR_MASK_ALPHA) &&
        !png_get_valid(structs.png, structs.info, PNG_INFO_tRNS)) {
        png_set_add_alpha(structs.png, 0xff, PNG_FILLER_AFTER);
    }
    // Has to come before png_read_update_info, which fixes the conversions; the passes of an
    // interlaced picture are then merged into full rows.
    png_set_interlace_handling(structs.png);
    png_read_update_info(structs.png, structs.info);
    const size_t row_bytes = png_get_rowbytes(structs.png, structs.info);
    // The row pointers below assume tightly packed RGBA, so libpng's own figures must agree: a
    // picture 100 pixels wide needs rows of exactly 400 bytes.
    if (png_get_color_type(structs.png, structs.info) != PNG_COLOR_TYPE_RGB_ALPHA ||
        png_get_bit_depth(structs.png, structs.info) != 8 || row_bytes != size_t{width} * 4) {
        refusal = "unsupported PNG layout after conversion";
        return unexpected(refusal);
    }
    // Running out of memory becomes an error text here, so it does not reach the caller as an
    // exception.
    try {
        frame.rgba.resize(pixels * 4);
        rows.resize(height);
    } catch (const std::bad_alloc&) {
        refusal = fmt::format("not enough memory to decode a {}x{} PNG", width, height);
        return unexpected(refusal);
    }
    for (uint32_t y = 0; y < height; ++y) {
        rows[y] = frame.rgba.data() + size_t{y} * row_bytes;
    }
    png_read_image(structs.png, rows.data());
    // Reads on to the end chunk, so a file cut off after its pixels still fails.
    png_read_end(structs.png, nullptr);
    frame.width = width;
    frame.height = height;
    return frame;
}

// On failure `frame` is left as it was, since it is assigned only from a finished picture.
Result<void, std::string> decode_from_into(ByteSource& source, uint64_t max_pixels,
                                           CapturedFrame& frame) {
    auto decoded = decode_from(source, max_pixels);
    RETURN_IF_ERROR(decoded);
    frame = std::move(*decoded);
    return {};
}

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

struct OpenedPng {
    File file;
    bool whole = false;  // read whole into the caller's buffer
};

// Opens a PNG file and reads it whole into `bytes` (used again when it has the room) when its
// size is one a picture can have, so that the plain decoder can take it; anything larger stays
// open at its start to be streamed through libpng.
Result<OpenedPng, std::string> open_png_file(const std::filesystem::path& path,
                                             std::vector<uint8_t>& bytes) {
    // The "e" in the mode closes the descriptor on exec, so child programs do not inherit it.
    OpenedPng opened{File(std::fopen(path.c_str(), "rbe"), std::fclose)};
    if (!opened.file) {
        return unexpected(io_error_text(std::error_code(errno, std::generic_category())));
    }
    std::FILE* file = opened.file.get();
    struct stat info {};
    // Only a regular file's size can be relied on to tell how much there is to read; a pipe, for
    // example, goes to the streaming path.
    if (::fstat(::fileno(file), &info) == 0 && S_ISREG(info.st_mode) &&
        uint64_t(info.st_size) <= kWholeFileLimit) {
        bytes.resize(static_cast<size_t>(info.st_size));
        const size_t read = std::fread(bytes.data(), 1, bytes.size(), file);
        // The extra fgetc shows that the file did not grow after fstat; if it did, or came up
        // short, it is streamed instead. An empty file counts as whole.
        if (read == bytes.size() && std::fgetc(file) == EOF && !std::ferror(file)) {
            opened.whole = true;
            return opened;
        }
        // Also clears the end-of-file and error marks. `bytes` may now hold part of the file, so
        // callers must look at `whole` before using it.
        std::rewind(file);
    }
    return opened;
}

// The caller keeps ownership of `file`, which must be positioned at the start of the PNG.
Result<void, std::string> decode_streamed(std::FILE* file, uint64_t max_pixels,
                                          CapturedFrame& frame) {
    std::setvbuf(file, nullptr, _IOFBF, kFileReadBuffer);
    ByteSource source;
    source.file = file;
    return decode_from_into(source, max_pixels, frame);
}

}  // namespace

int zlib_level(CompressionChoice compression) {
    switch (compression) {
        case CompressionChoice::Fast:
            return 1;
        case CompressionChoice::Best:
            return 9;
        case CompressionChoice::Default:
            break;
    }
    // Reached by Default, and by any value outside the enum.
    return 6;
}

// Does not check the frame: `rgba` must hold width * height * 4 bytes, or the row pointers run
// past its end.
Result<std::vector<uint8_t>, std::string> encode_png_libpng(const CapturedFrame& frame, int level) {
    PngErrorState errors;
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors, on_png_error, on_png_warning);
    if (!png) {
        return unexpected(std::string("could not create the PNG encoder"));
    }
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> out;
    out.reserve(kEncodeBufferStart);
    std::vector<png_bytep> rows(frame.height);
    // Without an info struct the test short-circuits and no jump point is set. Otherwise a later
    // libpng error comes back here, and this branch frees the structs that the normal path frees
    // at its end.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return unexpected(info ? errors.message : std::string("could not create the PNG encoder"));
    }
    png_set_write_fn(png, &out, write_to_vector, flush_nothing);
    png_set_compression_level(png, level);
    png_set_IHDR(png, info, frame.width, frame.height, 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < frame.height; ++y) {
        // libpng's signature wants non-const rows, though writing only reads them. Starting from
        // size_t keeps the offset from wrapping in 32 bits; row 2 of a 100 pixel wide frame starts
        // at byte 800.
        rows[y] = const_cast<png_bytep>(frame.rgba.data()) + size_t{y} * frame.width * 4;
    }
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

namespace {

// Refuses a frame the encoder cannot take: empty, too large to count its bytes, or a buffer
// that is not width * height * 4 bytes.
Result<void, CaptureError> check_encodable(const CapturedFrame& frame) {
    if (frame.width == 0 || frame.height == 0) {
        return unexpected(CaptureError::png(
            fmt::format("the picture is empty ({}x{})", frame.width, frame.height)));
    }
    const uint64_t pixels = uint64_t{frame.width} * frame.height;
    // 2^31 x 2^31 is exactly 2^62 pixels; four times that wraps to 0, and an empty buffer would
    // then match the expected size.
    if (pixels >= (uint64_t{1} << 62)) {  // width * height * 4 would not fit in 64 bits
        return unexpected(CaptureError::png(
            fmt::format("the picture size {}x{} overflows", frame.width, frame.height)));
    }
    const uint64_t expected = pixels * 4;
    if (frame.rgba.size() != expected) {
        return unexpected(
            CaptureError::png(fmt::format("the pixel buffer holds {} bytes, expected {} for {}x{}",
                                          frame.rgba.size(), expected, frame.width, frame.height)));
    }
    return {};
}

}  // namespace

// The band count is the smaller of the thread count and the height divided by kMinBandRows, raised
// to 1 when the picture has fewer rows than that.
Result<std::vector<uint8_t>, CaptureError> encode_png(const CapturedFrame& frame,
                                                      CompressionChoice compression,
                                                      EncodeThreads threads) {
    RETURN_IF_ERROR(check_encodable(frame));
    const uint64_t pixels = uint64_t{frame.width} * frame.height;
    // One band per thread; small pictures stay on the calling thread.
    const unsigned bands =
        pixels < kParallelPngMinPixels || threads == EncodeThreads::Calling
            ? 1u
            : std::max(1u, std::min(png_encoder_threads(), frame.height / kMinBandRows));
    // Memory failures inside worker threads arrive here too, because the band encoder throws them
    // again on the calling thread.
    try {
        return encode_png_parallel(frame, zlib_level(compression), bands);
    } catch (const std::bad_alloc&) {
        return unexpected(CaptureError::png("not enough memory to encode the picture"));
    }
}

Result<PngWithStrips, CaptureError> encode_png_with_strips(const CapturedFrame& frame,
                                                           CompressionChoice compression,
                                                           unsigned strips) {
    RETURN_IF_ERROR(check_encodable(frame));
    try {
        // std::clamp needs a lower bound no greater than the upper one; the check above has
        // already ruled out a height of 0.
        strips = std::clamp(strips, 1u, frame.height);
        // With more CPUs than strips, each strip is deflated in several bands, so that every
        // CPU has one.
        const unsigned per_strip =
            std::max(1u, std::min((png_encoder_threads() + strips - 1) / strips,
                                  frame.height / (strips * kMinBandRows)));
        // The division above rounds up: 8 threads and 3 strips give (8 + 2) / 3 = 3 bands a strip,
        // 9 in all, if the height allows kMinBandRows rows for each.
        auto [whole, alone] =
            encode_png_parallel_strips(frame, zlib_level(compression), strips, per_strip);
        return PngWithStrips{std::move(whole), std::move(alone)};
    } catch (const std::bad_alloc&) {
        return unexpected(CaptureError::png("not enough memory to encode the picture"));
    }
}

// When the plain decoder returns false, libpng starts again from the first byte, so any error text
// the caller sees is libpng's or decode_from's own.
Result<void, std::string> decode_png_into(std::span<const uint8_t> bytes, uint64_t max_pixels,
                                          CapturedFrame& frame) {
    if (decode_plain_png_into(bytes, max_pixels, frame)) {
        return {};
    }
    // Views the caller's bytes without copying them; with `file` left null, reads come from
    // memory.
    ByteSource source{bytes};
    return decode_from_into(source, max_pixels, frame);
}

Result<CapturedFrame, std::string> decode_png(std::span<const uint8_t> bytes, uint64_t max_pixels) {
    CapturedFrame frame;
    RETURN_IF_ERROR(decode_png_into(bytes, max_pixels, frame));
    return frame;
}

// `bytes` and the open file both live until this function returns, which covers either way of
// decoding.
Result<void, std::string> decode_png_file_into(const std::filesystem::path& path,
                                               uint64_t max_pixels, CapturedFrame& frame) {
    std::vector<uint8_t> bytes;
    auto opened = open_png_file(path, bytes);
    RETURN_IF_ERROR(opened);
    if (opened->whole) {
        return decode_png_into(bytes, max_pixels, frame);
    }
    return decode_streamed(opened->file.get(), max_pixels, frame);
}

Result<void, std::string> decode_png_file_rows(const std::filesystem::path& path,
                                               uint64_t max_pixels, PngRowBuffers& buffers,
                                               RowSink& sink) {
    auto opened = open_png_file(path, buffers.file);
    RETURN_IF_ERROR(opened);
    // The plain decoder needs the whole file in memory, so a file left open for streaming skips
    // it.
    if (opened->whole && decode_plain_png_rows(buffers.file, max_pixels, buffers.inflated, sink)) {
        return {};
    }
    CapturedFrame& frame = buffers.frame;
    if (opened->whole) {
        ByteSource source{buffers.file};
        RETURN_IF_ERROR(decode_from_into(source, max_pixels, frame));
    } else {
        RETURN_IF_ERROR(decode_streamed(opened->file.get(), max_pixels, frame));
    }
    // On this path the picture is complete before the sink sees any of it, so a libpng failure
    // hands over no rows. The row pointers lead into `buffers.frame`, which the next call may
    // overwrite.
    sink.begin(frame.width, frame.height);
    for (uint32_t y = 0; y < frame.height; ++y) {
        sink.row(frame.rgba.data() + size_t{y} * frame.width * 4);
    }
    return {};
}

Result<CapturedFrame, std::string> decode_png_file(const std::filesystem::path& path,
                                                   uint64_t max_pixels) {
    CapturedFrame frame;
    RETURN_IF_ERROR(decode_png_file_into(path, max_pixels, frame));
    return frame;
}

}  // namespace kestrova
