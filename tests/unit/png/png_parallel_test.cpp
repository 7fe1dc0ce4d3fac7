/*
 * Checks the encoder that splits a picture into bands, and the strips it can give out beside the
 * whole file. Synthetic pictures are encoded at a chosen level and band or strip count, and the
 * decoded pixels are compared with the source. Whole encoded files are compared only where the
 * same input must give the same bytes and where encode_png must match encode_png_parallel with the
 * expected level and band count.
 */
#include "png/png_parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>

#include "fakes/fake_screen_images.h"
#include "png/png.h"
#include "screen/screen.h"

namespace kestrova {
namespace {

using test::make_screen_image;
using test::ScreenImage;

// Alpha steps through 255, 225 and so on down to 75 over seven pixels and then starts again, and
// every eleventh pixel gets a noisy red value. The result depends on the size alone, which the
// test for equal bytes needs when it builds the same frame twice.
CapturedFrame mixed_frame(uint32_t width, uint32_t height) {
    CapturedFrame frame = make_screen_image(ScreenImage::DesktopText, width, height);
    for (size_t i = 0; i < frame.rgba.size(); i += 4) {
        frame.rgba[i + 3] = static_cast<uint8_t>(255 - (i / 4) % 7 * 30);
        if ((i / 4) % 11 == 0) {
            frame.rgba[i] = static_cast<uint8_t>(test::image_noise(uint32_t(i), 1, 2));
        }
    }
    return frame;
}

TEST(ParallelPng, DecodesToTheSamePixelsForEverySizeLevelAndBandCount) {
    const unsigned threads = png_encoder_threads();
    // 1x1 is asked for more bands than it has rows from two threads on, and 4097x3 from four on;
    // the picture must still come out whole.
    for (const auto& [width, height] :
         {std::pair{1u, 1u}, std::pair{3u, 7u}, std::pair{4097u, 3u}, std::pair{61u, 67u}}) {
        const CapturedFrame frame = mixed_frame(width, height);
        for (const int level : {1, 6, 9}) {
            for (unsigned bands = 1; bands <= threads; ++bands) {
                const auto png = encode_png_parallel(frame, level, bands);
                const auto decoded = decode_png(png, kMaxFramePixels);
                ASSERT_TRUE(decoded.has_value()) << width << "x" << height << " level " << level
                                                 << " bands " << bands << ": " << decoded.error();
                EXPECT_EQ(decoded->width, width);
                EXPECT_EQ(decoded->height, height);
                ASSERT_EQ(decoded->rgba, frame.rgba)
                    << width << "x" << height << " level " << level << " bands " << bands;
                // The zlib header names the level class: 0 for 1, 2 for 6, 3 for 9.
                EXPECT_EQ(png[42] >> 6, level == 1 ? 0 : level == 6 ? 2 : 3);
            }
        }
    }
}

// Each strip is a picture of its own rows, and the whole that comes with it is the picture:
// a strip's first row must not lean on the row above it, which only the whole has.
TEST(ParallelPng, StripsDecodeAloneToTheirRowsAndTheWholeToThePicture) {
    // "strips" is the number asked for and "made" the number expected. 4097x3 asks for 8 but has
    // three rows, so it gets 3 strips of one row.
    const struct {
        uint32_t width, height;
        unsigned strips, made;
    } cases[] = {
        {1, 1, 1, 1}, {3, 7, 3, 3}, {61, 67, 8, 8}, {4097, 3, 8, 3}, {200, 64, 5, 5},
    };
    for (const auto& c : cases) {
        const CapturedFrame frame = mixed_frame(c.width, c.height);
        for (const auto choice :
             {CompressionChoice::Fast, CompressionChoice::Default, CompressionChoice::Best}) {
            const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) +
                                     " in " + std::to_string(c.strips) + " at " +
                                     std::to_string(zlib_level(choice));
            const auto png = encode_png_with_strips(frame, choice, c.strips);
            ASSERT_TRUE(png.has_value()) << name;
            const auto whole = decode_png(png->whole, kMaxFramePixels);
            ASSERT_TRUE(whole.has_value()) << name << ": " << whole.error();
            EXPECT_EQ(whole->rgba, frame.rgba) << name;
            ASSERT_EQ(png->strips.size(), c.made) << name;
            const size_t row_bytes = size_t{c.width} * 4;
            for (size_t i = 0; i < c.made; ++i) {
                // Multiplying before dividing makes neighbouring strips meet and the last one end
                // at the full height. 64 rows in 5 strips start at 0, 12, 25, 38 and 51, which
                // gives heights of 12, 13, 13, 13 and 13. The encoder has to cut at the same rows.
                const size_t top = c.height * i / c.made;
                const size_t rows = c.height * (i + 1) / c.made - top;
                const auto strip = decode_png(png->strips[i], kMaxFramePixels);
                ASSERT_TRUE(strip.has_value()) << name << " strip " << i << ": " << strip.error();
                EXPECT_EQ(strip->width, c.width) << name << " strip " << i;
                // Asserted, not just expected: std::equal below takes its length from the strip
                // alone, so a strip with too many rows could read past the end of the frame.
                ASSERT_EQ(strip->height, rows) << name << " strip " << i;
                EXPECT_TRUE(std::equal(strip->rgba.begin(), strip->rgba.end(),
                                       frame.rgba.begin() + long(top * row_bytes)))
                    << name << " strip " << i;
            }
        }
    }
    EXPECT_FALSE(encode_png_with_strips(CapturedFrame{{}, 0, 0}, CompressionChoice::Fast, 4));
}

// A strip deflated in several bands: only the strip's first band leaves out the row above, and
// a strip's last band ends its stream though more of the picture follows. Columns of noise make
// every row lean on the one above (Up), so a strip that does not stand alone decodes wrong.
TEST(ParallelPng, StripsOfSeveralBandsDecodeAloneAndTogether) {
    CapturedFrame frame{std::vector<uint8_t>(size_t{61} * 67 * 4), 61, 67};
    // The value depends only on the byte's place in its 244-byte row, so all rows are equal and Up
    // turns each into zeros when it may use the row above. PNG takes the row above the first as
    // zeros, so a strip whose first row was filtered against its real neighbour would lose that
    // row's colours when decoded alone.
    for (size_t i = 0; i < frame.rgba.size(); ++i) {
        frame.rgba[i] = static_cast<uint8_t>(test::image_noise(uint32_t(i % (61 * 4)), 0, 5));
    }
    const size_t row_bytes = size_t{frame.width} * 4;
    // The tuples give the level, the bands per strip and the strips, but the call below takes the
    // strips before the bands. The last case has one strip, which covers the whole picture.
    for (const auto& [level, per_strip, strips] :
         {std::tuple{1, 2u, 4u}, std::tuple{1, 3u, 5u}, std::tuple{9, 1u, 5u},
          std::tuple{9, 2u, 4u}, std::tuple{9, 3u, 5u}, std::tuple{9, 3u, 1u}}) {
        const std::string name = std::to_string(strips) + " strips of " +
                                 std::to_string(per_strip) + " bands at " + std::to_string(level);
        const auto [whole, alone] = encode_png_parallel_strips(frame, level, strips, per_strip);
        const auto decoded = decode_png(whole, kMaxFramePixels);
        ASSERT_TRUE(decoded.has_value()) << name << ": " << decoded.error();
        EXPECT_EQ(decoded->rgba, frame.rgba) << name;
        ASSERT_EQ(alone.size(), strips) << name;
        for (size_t i = 0; i < strips; ++i) {
            const size_t top = frame.height * i / strips;
            const auto strip = decode_png(alone[i], kMaxFramePixels);
            ASSERT_TRUE(strip.has_value()) << name << " strip " << i << ": " << strip.error();
            ASSERT_EQ(strip->height, frame.height * (i + 1) / strips - top) << name;
            EXPECT_TRUE(std::equal(strip->rgba.begin(), strip->rgba.end(),
                                   frame.rgba.begin() + long(top * row_bytes)))
                << name << " strip " << i;
        }
    }
}

TEST(ParallelPng, GivesTheSameBytesForTheSameInput) {
    const CapturedFrame frame = mixed_frame(300, 200);
    for (const unsigned bands : {1u, 3u, 8u}) {
        // The order in which threads finish must not show in the output. The third encode starts
        // from a newly built frame, so equal bytes can come only from equal pixels and not from a
        // shared buffer.
        const auto first = encode_png_parallel(frame, 6, bands);
        EXPECT_EQ(encode_png_parallel(frame, 6, bands), first) << bands;
        EXPECT_EQ(encode_png_parallel(mixed_frame(300, 200), 6, bands), first) << bands;
    }
}

TEST(ParallelPng, EncodePngSplitsFromTheThresholdOnAndRoundTripsBothWays) {
    // 256 x 256 is exactly the threshold (bands); one row less stays in one band.
    for (const uint32_t height : {255u, 256u}) {
        const CapturedFrame frame = mixed_frame(256, height);
        // Guards the test's own premise: if the constant moves, heights 255 and 256 no longer lie
        // on either side of the threshold.
        ASSERT_EQ(uint64_t{256} * 256, kParallelPngMinPixels);
        const auto png = encode_png(frame, CompressionChoice::Default);
        ASSERT_TRUE(png.has_value());
        // A band has at least 16 rows, so 256 rows give at most 16 bands: 4 threads make 4, 32
        // threads make 16. With a single thread both heights use one band.
        const unsigned bands =
            height == 256 ? std::max(1u, std::min(png_encoder_threads(), height / 16)) : 1u;
        EXPECT_EQ(*png, encode_png_parallel(frame, 6, bands));
        EXPECT_EQ(decode_png(*png, kMaxFramePixels)->rgba, frame.rgba);
    }
}

}  // namespace
}  // namespace kestrova
