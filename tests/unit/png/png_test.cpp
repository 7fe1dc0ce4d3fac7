/*
 * Holds encode_png, decode_png and the plain decoder to each other and to outside judges. The
 * helpers build PNGs chunk by chunk or through libpng, so the decoders also meet files that
 * encode_png does not write, and pngcheck gives a second opinion on the encoder's output. Frames
 * make the round trip through encode_png and decode_png, and decode_png_into must match
 * decode_png. Refused input is checked by its error text or by the missing result.
 */
#include "png/png.h"
#include "png/png_parallel.h"
#include "png/png_plain_decode.h"

#include <png.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include "fakes/fake_screen_images.h"
#include "screen/screen.h"
#include "support/memory_limit.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

using test::make_screen_image;
using test::ScreenImage;

// Starts at the first pixel's alpha byte and moves 16 bytes, four pixels, at a time. The cast
// keeps the low byte of the product: offsets 3, 19 and 35 get 21, 133 and 245, and offset 51 wraps
// from 357 to 101.
CapturedFrame noisy_frame(uint32_t width, uint32_t height) {
    CapturedFrame frame = make_screen_image(ScreenImage::Photo, width, height);
    for (size_t i = 3; i < frame.rgba.size(); i += 16) {
        frame.rgba[i] = static_cast<uint8_t>(i * 7);  // some translucent pixels too
    }
    return frame;
}

// PNG numbers are big-endian. Each byte is widened before its shift, because a byte of 0x80 or
// more shifted by 24 would not fit in an int. The caller must provide four readable bytes.
uint32_t be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The shift is signed so that the loop can end at -8; an unsigned one would never drop below zero.
void put_be32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(v >> shift));
    }
}

// Starts after the 8-byte signature. A chunk takes 12 bytes besides its data: length, name and
// CRC. IHDR with its 13 data bytes thus moves the position from 8 to 33. The loop condition keeps
// the length and name inside the buffer; a chunk whose data runs past the end is still listed and
// then ends the walk.
std::vector<std::string> chunk_names(const std::vector<uint8_t>& png) {
    std::vector<std::string> names;
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = be32(&png[at]);
        names.emplace_back(reinterpret_cast<const char*>(&png[at + 4]), 4);
        at += 12 + size_t{length};
    }
    return names;
}

// The CRC covers the name and the data but not the length, so the place of the name is remembered.
// It is kept as an index because the inserts may move the buffer, and the pointer is taken only
// after them. "type" must hold at least four characters.
void append_chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    put_be32(out, static_cast<uint32_t>(data.size()));
    const size_t type_at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_be32(out, static_cast<uint32_t>(crc32(0, &out[type_at], 4 + data.size())));
}

// The image data is the same eight bytes whatever size is announced, so the file is good only for
// tests in which the header alone must lead to a refusal.
std::vector<uint8_t> png_announcing(uint32_t width, uint32_t height) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<uint8_t> header;
    put_be32(header, width);
    put_be32(header, height);
    header.insert(header.end(), {8, 6, 0, 0, 0});
    append_chunk(png, "IHDR", header);
    append_chunk(png, "IDAT", {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    append_chunk(png, "IEND", {});
    return png;
}

// A PNG in another layout, written through libpng's simplified interface.
std::vector<uint8_t> png_in_format(uint32_t format, uint32_t width, uint32_t height,
                                   const void* pixels, const void* colormap = nullptr,
                                   uint32_t colormap_entries = 0) {
    png_image image{};
    // libpng rejects the structure unless the version is set before the first call.
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = format;
    image.colormap_entries = colormap_entries;
    png_alloc_size_t size = 0;
    // The first call only finds out how much memory the file needs; the second writes it and sets
    // "size" to the bytes used. A row stride of 0 means rows without gaps. The checks are EXPECT
    // because ASSERT can only be used in a function that returns void.
    EXPECT_TRUE(png_image_write_get_memory_size(image, size, 0, pixels, 0, colormap));
    std::vector<uint8_t> out(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels, 0, colormap));
    out.resize(size);
    return out;
}

// pngcheck's verdict on the file: it checks every chunk's CRC, the zlib stream and its
// Adler-32, and the filter byte of every row.
std::string pngcheck_verdict(const std::vector<uint8_t>& png) {
    test::TempDir dir;
    const auto path = dir / "checked.png";
    test::write_file(path, std::string(png.begin(), png.end()));
    // The redirection puts the tool's error output into the same pipe, so it ends up in the text
    // of a failing check.
    const std::string command = "pngcheck -q '" + path.string() + "' 2>&1";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, pipe)) {
            output += buffer;
        }
        // Only exit status 0 counts as clean, whatever was printed. Any other outcome returns the
        // collected text, or the fallback if there is none.
        if (pclose(pipe) == 0) {
            return "clean";
        }
    }
    return output.empty() ? "pngcheck did not run (scripts/setup installs it)" : output;
}

TEST(EncodePng, RoundTripsAtEveryLevelWithOnlyTheCriticalChunks) {
    // One band on the calling thread, and bands on every usable CPU.
    for (const auto& [width, height] : {std::pair{37u, 23u}, std::pair{700u, 401u}}) {
        // 37x23 is 851 pixels, below the 65536 at which bands begin; 700x401 is 280700, above it.
        const CapturedFrame frame = noisy_frame(width, height);
        for (const auto& [compression, flevel] :
             {std::pair{CompressionChoice::Fast, 0}, std::pair{CompressionChoice::Default, 2},
              std::pair{CompressionChoice::Best, 3}}) {
            SCOPED_TRACE(testing::Message()
                         << width << "x" << height << " level " << zlib_level(compression));
            const auto png = encode_png(frame, compression);
            ASSERT_TRUE(png.has_value());
            const auto names = chunk_names(*png);
            ASSERT_GE(names.size(), 3u);
            EXPECT_EQ(names.front(), "IHDR");
            EXPECT_EQ(names.back(), "IEND");
            // The number of IDAT chunks is left open, but no other chunk may stand between the
            // first and the last.
            for (size_t i = 1; i + 1 < names.size(); ++i) {
                EXPECT_EQ(names[i], "IDAT");
            }
            // Fixed offsets work because IHDR comes first: signature to 8, length and name to 16,
            // width and height to 24. The chunk ends at 33, the data of the first IDAT starts at
            // 41, and byte 42 is the second zlib header byte, whose top two bits give the level
            // class.
            EXPECT_EQ((*png)[24], 8);  // bit depth
            EXPECT_EQ((*png)[25], 6);  // RGBA
            EXPECT_EQ((*png)[42] >> 6, flevel) << "zlib header level";
            EXPECT_EQ(pngcheck_verdict(*png), "clean");
            const auto decoded = decode_png(*png, kMaxFramePixels);
            ASSERT_TRUE(decoded.has_value()) << decoded.error();
            EXPECT_EQ(decoded->width, width);
            EXPECT_EQ(decoded->height, height);
            EXPECT_EQ(decoded->rgba, frame.rgba);
        }
    }
}

TEST(EncodePng, RefusesEmptyAndMismatchedBuffers) {
    // A 2x2 picture needs 16 bytes, and dropping one leaves the 15 that the message reports.
    CapturedFrame short_frame = noisy_frame(2, 2);
    short_frame.rgba.pop_back();
    CapturedFrame empty;
    empty.width = 0;
    empty.height = 10;
    // 2^31 x 2^31 pixels of 4 bytes are 2^64 bytes, which wraps to 0 in 64 bits. That would match
    // this frame's empty buffer, so the overflow has to be caught before the lengths are compared.
    CapturedFrame huge;
    huge.width = 1u << 31;
    huge.height = 1u << 31;
    struct Case {
        const CapturedFrame* frame;
        const char* text;
    };
    for (const Case& c :
         {Case{&short_frame,
               "PNG encoding failed: the pixel buffer holds 15 bytes, expected 16 "
               "for 2x2"},
          Case{&empty, "PNG encoding failed: the picture is empty (0x10)"},
          Case{&huge, "PNG encoding failed: the picture size 2147483648x2147483648 overflows"}}) {
        const auto png = encode_png(*c.frame, CompressionChoice::Default);
        ASSERT_FALSE(png.has_value());
        EXPECT_EQ(format_capture_error(png.error()), c.text);
    }
}

// Memory running out while the bands are encoded on the worker threads is an error of the
// encode, never the end of the program.
TEST(EncodePng, RunningOutOfMemoryOnTheWorkersIsAnError) {
    if (test::kUnderSanitizer) {
        GTEST_SKIP() << "the sanitizers reserve memory of their own";
    }
    if (png_encoder_threads() < 2) {
        GTEST_SKIP() << "one usable CPU: no worker threads";
    }
    const uint32_t side = 4096;
    // The 64 MiB of pixels are allocated before the limit applies, so that only the encoder's own
    // memory can run out.
    CapturedFrame frame{std::vector<uint8_t>(uint64_t{side} * side * 4), side, side};
    for (size_t i = 0; i < frame.rgba.size(); ++i) {
        // Spreads the byte values, since a frame of one colour would deflate to very little and
        // might fit within the limit.
        frame.rgba[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    }
    // Declared outside the block so that the result outlives the limit: the checks and the error
    // text need memory too.
    Result<std::vector<uint8_t>, CaptureError> encoded = std::vector<uint8_t>();
    {
        const test::DataLimit limit(uint64_t{4} << 20);
        encoded = encode_png(frame, CompressionChoice::Fast);
    }
    ASSERT_FALSE(encoded);
    EXPECT_NE(format_capture_error(encoded.error()).find("not enough memory"), std::string::npos)
        << format_capture_error(encoded.error());
    // The same frame encodes once the limit is gone, so the failure came from memory and left the
    // encoder usable.
    EXPECT_TRUE(encode_png(frame, CompressionChoice::Fast));
}

TEST(DecodePng, RefusesAnAnnouncedSizeBeyondTheCap) {
    // 10^10 pixels would take 40 GB as RGBA, so the refusal has to come from the header, before a
    // buffer of that size is allocated.
    const auto decoded = decode_png(png_announcing(100000, 100000), kMaxFramePixels);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), "PNG of 100000x100000 pixels is too large to decode");
    // 64 * 63 is 4032 pixels, and 64x64 announces 4096, one row too many.
    EXPECT_EQ(decode_png(png_announcing(64, 64), 64 * 63).error(),
              "PNG of 64x64 pixels is too large to decode");
}

TEST(DecodePng, ConvertsToRgbaOrNamesTheFormatItRefuses) {
    const uint8_t rgb[] = {10, 20, 30, 40, 50, 60};
    const auto from_rgb = decode_png(png_in_format(PNG_FORMAT_RGB, 2, 1, rgb), kMaxFramePixels);
    ASSERT_TRUE(from_rgb.has_value()) << from_rgb.error();
    EXPECT_EQ(from_rgb->rgba, (std::vector<uint8_t>{10, 20, 30, 255, 40, 50, 60, 255}));

    // The indices 1, 0, 0 pick the second colour once and the first twice: opaque blue, then two
    // red pixels that keep the palette's alpha of 128.
    const uint8_t palette[] = {255, 0, 0, 128, 0, 0, 255, 255};  // RGBA colour map
    const uint8_t indices[] = {1, 0, 0};
    const auto from_palette = decode_png(
        png_in_format(PNG_FORMAT_RGBA_COLORMAP, 3, 1, indices, palette, 2), kMaxFramePixels);
    ASSERT_TRUE(from_palette.has_value()) << from_palette.error();
    EXPECT_EQ(from_palette->rgba,
              (std::vector<uint8_t>{0, 0, 255, 255, 255, 0, 0, 128, 255, 0, 0, 128}));

    const uint8_t grey[] = {1, 2, 3, 4};
    EXPECT_EQ(decode_png(png_in_format(PNG_FORMAT_GRAY, 2, 2, grey), kMaxFramePixels).error(),
              "unsupported PNG format GrayscaleAlpha/Eight");
    // One pixel of four 16-bit channels. libpng writes its linear formats with 16 bits a channel,
    // and that depth is refused, not reduced to 8.
    const uint16_t deep[] = {1, 2, 3, 65535};
    EXPECT_EQ(
        decode_png(png_in_format(PNG_FORMAT_LINEAR_RGB_ALPHA, 1, 1, deep), kMaxFramePixels).error(),
        "unsupported PNG format Rgba/Sixteen");
}

// The plain decoder takes libpng's own RGB and RGBA files (every filter type on a noisy
// picture) to the same pixels, and leaves every other kind, and every damaged file, to libpng.
TEST(DecodePng, ThePlainDecoderAgreesWithTheSourceOrDeclines) {
    const CapturedFrame frame = noisy_frame(61, 47);
    std::vector<uint8_t> rgb;
    // RGB files carry no alpha, so the expected result is the source frame with each alpha set to
    // 255.
    std::vector<uint8_t> opaque = frame.rgba;
    for (size_t i = 0; i < frame.rgba.size(); i += 4) {
        rgb.insert(rgb.end(), frame.rgba.begin() + i, frame.rgba.begin() + i + 3);
        opaque[i + 3] = 255;
    }
    const auto from_rgba = decode_plain_png(
        png_in_format(PNG_FORMAT_RGBA, 61, 47, frame.rgba.data()), kMaxFramePixels);
    ASSERT_TRUE(from_rgba.has_value());
    EXPECT_EQ(from_rgba->rgba, frame.rgba);
    const auto from_rgb =
        decode_plain_png(png_in_format(PNG_FORMAT_RGB, 61, 47, rgb.data()), kMaxFramePixels);
    ASSERT_TRUE(from_rgb.has_value());
    EXPECT_EQ(from_rgb->rgba, opaque);

    const std::vector<uint8_t> written = *encode_png(frame, CompressionChoice::Default);
    ASSERT_TRUE(decode_plain_png(written, kMaxFramePixels).has_value());
    std::vector<uint8_t> with_transparency = png_in_format(PNG_FORMAT_RGB, 61, 47, rgb.data());
    std::vector<uint8_t> chunk;
    append_chunk(chunk, "tRNS", {0, 1, 0, 2, 0, 3});
    // Offset 33 is right after IHDR, where the chunk comes before the image data as PNG demands.
    // The file stays valid, and the plain decoder must decline it because of the transparency
    // alone.
    with_transparency.insert(with_transparency.begin() + 33, chunk.begin(), chunk.end());
    std::vector<uint8_t> damaged = written;
    damaged[50] ^= 0x10;  // inside the image data: its chunk's CRC no longer matches
    // IEND takes the last 12 bytes, so cutting 20 also removes eight from the chunk before it.
    std::vector<uint8_t> truncated(written.begin(), written.end() - 20);
    const uint8_t indices[] = {1, 0, 0};
    const uint8_t palette[] = {255, 0, 0, 128, 0, 0, 255, 255};
    for (const auto& [name, png] :
         {std::pair{"palette", png_in_format(PNG_FORMAT_RGBA_COLORMAP, 3, 1, indices, palette, 2)},
          std::pair{"transparency chunk", with_transparency}, std::pair{"damaged", damaged},
          std::pair{"truncated", truncated}, std::pair{"too large", png_announcing(64, 64)}}) {
        // The limit of 4032 pixels leaves room for the 61x47 pictures, which have 2867, so among
        // these cases size is a reason to decline only for the 64x64 one.
        EXPECT_FALSE(decode_plain_png(png, 64 * 63).has_value()) << name;
    }
    // Declined, the damaged file gets libpng's own answer.
    const auto from_libpng = decode_png(damaged, kMaxFramePixels);
    ASSERT_FALSE(from_libpng.has_value());
    // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
    // rest of libpng's message open.
    EXPECT_EQ(from_libpng.error().rfind("IDAT: ", 0), 0u) << from_libpng.error();
}

// One frame decoded into again and again, as each adopting thread does: every picture comes out
// whole whatever the frame held before, larger or smaller, RGB or RGBA, plain or through libpng.
TEST(DecodePng, AFrameDecodedIntoAgainHoldsEachPictureWhole) {
    const CapturedFrame large = noisy_frame(61, 47);
    const CapturedFrame small = noisy_frame(13, 9);
    std::vector<uint8_t> rgb;
    for (size_t i = 0; i < small.rgba.size(); i += 4) {
        rgb.insert(rgb.end(), small.rgba.begin() + i, small.rgba.begin() + i + 3);
    }
    const uint8_t indices[] = {1, 0, 0};
    const uint8_t palette[] = {255, 0, 0, 128, 0, 0, 255, 255};
    // The sizes go 61x47, 13x9, 61x47, 3x1, 13x9, so the reused buffer has to shrink and grow in
    // turn. The palette picture is one the plain decoder declines, which brings libpng into the
    // middle of the series.
    const std::vector<std::vector<uint8_t>> pictures = {
        *encode_png(large, CompressionChoice::Default),
        png_in_format(PNG_FORMAT_RGB, 13, 9, rgb.data()),
        *encode_png(large, CompressionChoice::Fast),
        png_in_format(PNG_FORMAT_RGBA_COLORMAP, 3, 1, indices, palette, 2),
        *encode_png(small, CompressionChoice::Best),
    };
    CapturedFrame reused;
    for (size_t i = 0; i < pictures.size(); ++i) {
        const auto alone = decode_png(pictures[i], kMaxFramePixels);
        ASSERT_TRUE(alone.has_value()) << i;
        ASSERT_TRUE(decode_png_into(pictures[i], kMaxFramePixels, reused).has_value()) << i;
        // Comparing whole vectors also catches a buffer that kept its old length after a larger
        // picture, not just wrong pixels.
        EXPECT_EQ(reused.rgba, alone->rgba) << i;
        EXPECT_EQ(std::pair(reused.width, reused.height), std::pair(alone->width, alone->height))
            << i;
    }
}

TEST(DecodePng, ReportsDamagedAndMissingFiles) {
    auto png = *encode_png(noisy_frame(40, 40), CompressionChoice::Default);
    png.resize(png.size() / 2);
    EXPECT_FALSE(decode_png(png, kMaxFramePixels).has_value());
    // Three bytes are fewer than the 8-byte signature, so the decoder must check the length before
    // it reads one.
    EXPECT_FALSE(decode_png(std::vector<uint8_t>{1, 2, 3}, kMaxFramePixels).has_value());

    test::TempDir dir;
    EXPECT_EQ(decode_png_file(dir / "absent.png", kMaxFramePixels).error(),
              "No such file or directory (os error 2)");
    const CapturedFrame frame = noisy_frame(5, 3);
    const auto whole = *encode_png(frame, CompressionChoice::Fast);
    test::write_file(dir / "a.png", std::string(whole.begin(), whole.end()));
    EXPECT_EQ(decode_png_file(dir / "a.png", kMaxFramePixels)->rgba, frame.rgba);
}

}  // namespace
}  // namespace kestrova
