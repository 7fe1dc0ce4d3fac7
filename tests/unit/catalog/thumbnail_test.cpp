/*
 * Frames go through the thumbnail writer and come back through the PNG decoder, so sizes, bytes
 * and refusals are checked on real files in the fixture's folders. Decoder inputs come from
 * libpng's simplified writer, and some are then cut or patched byte by byte to reach the refusals.
 * The last test reads files straight into thumbnail pixels and holds the result against a whole
 * decode followed by `box_average`, which ties the two reading paths together.
 */
#include "catalog/thumbnail.h"

#include <png.h>
#include <zlib.h>

#include <filesystem>
#include <random>

#include "catalog_fixture.h"
#include "png/png.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Colour bytes take `value` while alpha stays 255, so the frame is opaque whatever value is
// passed. The size is widened to 64 bits before multiplying, so the product is not formed in 32
// bits.
CapturedFrame solid_frame(uint32_t width, uint32_t height, uint8_t value = 90) {
    CapturedFrame frame;
    frame.width = width;
    frame.height = height;
    frame.rgba.assign(uint64_t{width} * height * 4, value);
    for (size_t i = 3; i < frame.rgba.size(); i += 4) {
        frame.rgba[i] = 255;
    }
    return frame;
}

// Writes a PNG in one of the layouts the simplified libpng writer offers.
void write_png(const fs::path& path, uint32_t width, uint32_t height, png_uint_32 format,
               const void* pixels, const void* colormap = nullptr, int colormap_entries = 0) {
    // Zero-initialising leaves the writer's opaque pointer null, and libpng's simplified API needs
    // that and the version set before its first call.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = format;
    image.colormap_entries = static_cast<png_uint_32>(colormap_entries);
    // The first 0 asks libpng not to convert to 8 bits, which is what keeps the 16-bit case at 16
    // bits; the second means rows are tightly packed. A failed assertion returns from this helper
    // only, so the calling test goes on.
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels, 0, colormap))
        << image.message;
}

class Thumbnails : public test::CatalogTest {};

// A uniform frame averages to itself at any ratio, so the decoded bytes can be compared exactly
// without repeating the averaging here. Heights round down: 768 · 640 / 1366 is 359.8, giving 359.
// For 5000×3 the height would be 0.38 and is raised to 1. One id serves all the cases, so each
// write replaces the last file.
TEST_F(Thumbnails, AreWrittenAtTheirReducedSize) {
    struct Case {
        uint32_t width, height, expected_width, expected_height;
    };
    for (const Case c :
         {Case{1920, 1080, 640, 360}, Case{1080, 1920, 360, 640}, Case{1366, 768, 640, 359},
          Case{641, 100, 640, 99}, Case{5000, 3, 640, 1}, Case{1, 1, 1, 1}}) {
        const auto path = write_thumbnail(app, "capture-a", solid_frame(c.width, c.height));
        ASSERT_TRUE(path) << path.error();
        EXPECT_EQ(*path, (data() / "thumbnails" / "capture-a.png").string());
        const auto back = decode_png_rgba(*path);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->width, c.expected_width) << c.width << "x" << c.height;
        EXPECT_EQ(back->height, c.expected_height) << c.width << "x" << c.height;
        EXPECT_EQ(back->rgba, solid_frame(c.expected_width, c.expected_height).rgba);
    }
}

// 640×480 already fits, so the bytes must pass through unchanged. The pattern varies alpha too
// (byte 3 is 21), so dropping alpha or multiplying colours by it would show.
TEST_F(Thumbnails, SmallFramesKeepTheirPixelsAndReplaceAnEarlierThumbnail) {
    CapturedFrame frame = solid_frame(640, 480);
    for (size_t i = 0; i < frame.rgba.size(); ++i) {
        frame.rgba[i] = static_cast<uint8_t>(i * 7);
    }
    ASSERT_TRUE(write_thumbnail(app, "video-1", solid_frame(10, 10)));
    const auto path = write_thumbnail(app, "video-1", frame);
    ASSERT_TRUE(path);
    const auto back = decode_png_rgba(*path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->rgba, frame.rgba);
    // One entry means the 10×10 thumbnail was replaced under the same id and no temporary file was
    // left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(data() / "thumbnails"), {}), 1);
}

TEST_F(Thumbnails, Refusals) {
    EXPECT_FALSE(write_thumbnail(app, "empty", CapturedFrame{{}, 0, 100}));
    // Three bytes cannot fill a 2×2 frame, which needs 2 · 2 · 4 = 16.
    EXPECT_FALSE(write_thumbnail(app, "short", CapturedFrame{{1, 2, 3}, 2, 2}));
    for (const std::string id : {"../escape", "a/b", "..", ""}) {
        EXPECT_FALSE(write_thumbnail(app, id, solid_frame(2, 2))) << id;
    }
    EXPECT_FALSE(fs::exists(dir / "escape.png"));
    app.folders.data = dir / "other-data";
    write_file(data() / "thumbnails", "a file where the folder should be");
    // Id and frame are both valid here, so the refusal comes from the file that blocks the folder,
    // and its text must carry the system's error.
    const auto blocked = write_thumbnail(app, "a", solid_frame(2, 2));
    ASSERT_FALSE(blocked);
    EXPECT_NE(blocked.error().find("os error"), std::string::npos);
}

// RGB pixels gain alpha 255 and palette indexes are replaced by their entries with alpha kept, so
// index 0 gives 255, 0, 0, 128. Gray and 16-bit files are refused by naming their format.
TEST_F(Thumbnails, DecodingTable) {
    const uint8_t rgb[] = {10, 20, 30, 40, 50, 60};
    write_png(dir / "rgb.png", 2, 1, PNG_FORMAT_RGB, rgb);
    const uint8_t gray[] = {10, 200};
    write_png(dir / "gray.png", 2, 1, PNG_FORMAT_GRAY, gray);
    const uint16_t rgba16[] = {1000, 2000, 3000, 65535};
    write_png(dir / "rgba16.png", 1, 1, PNG_FORMAT_LINEAR_RGB_ALPHA, rgba16);
    const uint8_t palette[] = {255, 0, 0, 128, 0, 0, 255, 255};
    const uint8_t indexes[] = {0, 1, 1};
    write_png(dir / "palette.png", 3, 1, PNG_FORMAT_RGBA_COLORMAP, indexes, palette, 2);
    const std::string whole = read_file(dir / "rgb.png");
    // The last 20 bytes are the 12-byte IEND chunk, the 4-byte checksum of the image data chunk
    // and the final 4 bytes of its data, so the stream ends early although the header is intact.
    write_file(dir / "cut.png", whole.substr(0, whole.size() - 20));

    const auto from_rgb = decode_png_rgba(dir / "rgb.png");
    ASSERT_TRUE(from_rgb) << from_rgb.error();
    EXPECT_EQ(from_rgb->rgba, (std::vector<uint8_t>{10, 20, 30, 255, 40, 50, 60, 255}));
    const auto from_palette = decode_png_rgba(dir / "palette.png");
    ASSERT_TRUE(from_palette) << from_palette.error();
    EXPECT_EQ(from_palette->rgba,
              (std::vector<uint8_t>{255, 0, 0, 128, 0, 0, 255, 255, 0, 0, 255, 255}));

    struct Refusal {
        std::string file;
        std::string text;  // a part of the error
    };
    for (const Refusal& r :
         {Refusal{"gray.png", "unsupported PNG format GrayscaleAlpha/Eight"},
          Refusal{"rgba16.png", "unsupported PNG format Rgba/Sixteen"},
          Refusal{"missing.png", "No such file or directory"}, Refusal{"cut.png", ""}}) {
        const auto decoded = decode_png_rgba(dir / r.file);
        ASSERT_FALSE(decoded) << r.file;
        EXPECT_NE(decoded.error().find(r.text), std::string::npos) << decoded.error();
        EXPECT_FALSE(decoded.error().empty());
    }
}

TEST_F(Thumbnails, AHugeHeaderIsRefusedBeforeAnythingIsReserved) {
    const uint8_t rgb[] = {1, 2, 3};
    write_png(dir / "small.png", 1, 1, PNG_FORMAT_RGB, rgb);
    std::string bytes = read_file(dir / "small.png");
    // IHDR's data begins after the 8-byte signature, the chunk length and its type.
    const std::string huge{"\x00\x01\x86\xA0\x00\x01\x86\xA0", 8};  // 100000 × 100000
    bytes.replace(16, 8, huge);
    // A PNG chunk's checksum covers its type and data but not its length: 4 + 13 = 17 bytes from
    // offset 12. With the old checksum the file could be refused as corrupt, which would say
    // nothing about its size. As RGBA the claimed picture would take 40 billion bytes.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + 12), 17);
    const char crc_bytes[] = {static_cast<char>(crc >> 24), static_cast<char>(crc >> 16),
                              static_cast<char>(crc >> 8), static_cast<char>(crc)};
    // The checksum follows the data at 12 + 17 = 29, stored with its highest byte first.
    bytes.replace(29, 4, crc_bytes, 4);
    write_file(dir / "huge.png", bytes);
    const auto decoded = decode_png_rgba(dir / "huge.png");
    ASSERT_FALSE(decoded);
}

// The generator is taken by reference, so successive calls continue one sequence instead of
// repeating the same bytes.
std::vector<uint8_t> noise(size_t length, std::mt19937& random) {
    std::vector<uint8_t> bytes(length);
    for (uint8_t& byte : bytes) {
        byte = static_cast<uint8_t>(random());
    }
    return bytes;
}

// Read row by row, a file gives the thumbnail pixels of its whole decode and its own size, or
// the whole decode's error: for the plain decoder's RGBA and RGB files, for those it leaves to
// libpng, and for those nothing takes. One set of buffers serves every file in turn.
TEST_F(Thumbnails, ReadingStraightIntoThumbnailPixelsMatchesTheWholeDecode) {
    // A fixed seed gives the same noise on every run, so a mismatch can be reproduced.
    std::mt19937 random(11);
    const auto rgba = noise(uint64_t{1366} * 768 * 4, random);
    const auto encoded = encode_png(CapturedFrame{rgba, 1366, 768}, CompressionChoice::Fast);
    ASSERT_TRUE(encoded);
    write_file(dir / "rgba.png", std::string(encoded->begin(), encoded->end()));
    const auto rgb = noise(uint64_t{700} * 1000 * 3, random);
    write_png(dir / "rgb.png", 700, 1000, PNG_FORMAT_RGB, rgb.data());
    const auto indexes = noise(uint64_t{900} * 20, random);
    const auto palette = noise(256 * 4, random);
    write_png(dir / "palette.png", 900, 20, PNG_FORMAT_RGBA_COLORMAP, indexes.data(),
              palette.data(), 256);
    const uint8_t small[] = {10, 20, 30, 40, 50, 60};
    write_png(dir / "small.png", 2, 1, PNG_FORMAT_RGB, small);
    const uint8_t gray[] = {10, 200};
    write_png(dir / "gray.png", 2, 1, PNG_FORMAT_GRAY, gray);
    const std::string whole = read_file(dir / "rgb.png");
    write_file(dir / "cut.png", whole.substr(0, whole.size() / 2));

    // The decodable files come in order of falling pixel count, from 1366×768 down to 2×1, so rows
    // or pixels left over from a larger picture would spoil a smaller one's comparison.
    PngRowBuffers buffers;
    ReducedPicture reduced;
    for (const std::string name :
         {"rgba.png", "rgb.png", "palette.png", "small.png", "gray.png", "cut.png", "none.png"}) {
        const auto whole_decode = decode_png_rgba(dir / name);
        const auto read = decode_png_reduced(dir / name, buffers, reduced);
        // Both readers must agree on failure as well, down to the same error text, so a caller can
        // switch between them without a visible change.
        if (!whole_decode) {
            ASSERT_FALSE(read) << name;
            EXPECT_EQ(read.error(), whole_decode.error()) << name;
            continue;
        }
        ASSERT_TRUE(read) << name << ": " << read.error();
        const PixelSize size{whole_decode->width, whole_decode->height};
        const PixelSize target = thumbnail_size(size);
        EXPECT_EQ(reduced.size, size) << name;
        EXPECT_EQ(reduced.thumbnail.width, target.width) << name;
        EXPECT_EQ(reduced.thumbnail.height, target.height) << name;
        EXPECT_EQ(reduced.thumbnail.rgba, box_average(whole_decode->rgba, size, target)) << name;
    }
}

}  // namespace
}  // namespace kestrova
