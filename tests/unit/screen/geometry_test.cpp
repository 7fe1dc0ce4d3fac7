/*
 * Tests the geometry between a selection drawn in logical units and the physical pixels to
 * capture, along with its text and JSON forms. A selection is scaled, widened to whole pixels,
 * clipped to its monitor and moved to the monitor's place on the desktop; one that covers nothing
 * gives nullopt. The JSON tests run one table through both decoders, from a parsed value and from
 * raw text, which must agree on results and on the wording of errors.
 */
#include "screen/geometry.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "screen/geometry_json.h"

namespace kestrova {
namespace {

// NaN compares false with everything, so a plain test such as width <= 0 lets it through; the
// cases below put it in the origin, the size and the scale.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Position and size are in physical pixels; only the selection is in logical units.
CaptureMonitor monitor_at(int32_t x, int32_t y, uint32_t w, uint32_t h, double scale) {
    return CaptureMonitor{monitor_id("M", {x, y}), "M", scale, {x, y}, {w, h}, true};
}

TEST(SelectionToPhysical, MapsRoundsAndClampsSelections) {
    struct Case {
        const char* what;
        CaptureMonitor monitor;
        // Measured from the monitor's own top left corner, not the desktop's.
        LogicalRect selection;
        // In desktop coordinates, so it includes the monitor's position; nullopt when no pixel is
        // covered.
        std::optional<PhysicalRect> expected;
    };
    // The near edge rounds down and the far edge up. In the worked example x runs from 10.2 * 1.5
    // = 15.3 to 110.2 * 1.5 = 165.3, so pixels 15 to 166, a width of 151. Rounding needs a small
    // tolerance: in doubles 0.8 + 1.6 lands just above 2.4, and times 1.25 a bare ceil would give
    // 4, not 3. Clipping comes before the monitor's offset: on the monitor below at 2, x 180 to
    // 280 is cut at 200, y 80 to 180 at 100, and then 1080 is added to y.
    const Case cases[] = {
        {"worked example at 1.5",
         monitor_at(0, 0, 2560, 1440, 1.5),
         {{10.2, 20.0}, {100.0, 50.0}},
         PhysicalRect{{15, 30}, {151, 75}}},
        {"whole monitor at 1",
         monitor_at(0, 0, 1920, 1080, 1.0),
         {{0, 0}, {1920, 1080}},
         PhysicalRect{{0, 0}, {1920, 1080}}},
        {"whole monitor at 1.25",
         monitor_at(0, 0, 1920, 1080, 1.25),
         {{0, 0}, {1536, 864}},
         PhysicalRect{{0, 0}, {1920, 1080}}},
        {"whole monitor at 1.5",
         monitor_at(0, 0, 2560, 1440, 1.5),
         {{0, 0}, {2560 / 1.5, 1440 / 1.5}},
         PhysicalRect{{0, 0}, {2560, 1440}}},
        {"whole monitor at 2",
         monitor_at(0, 0, 3840, 2160, 2.0),
         {{0, 0}, {1920, 1080}},
         PhysicalRect{{0, 0}, {3840, 2160}}},
        {"edges on exact multiples of 1/1.25 gain nothing",
         monitor_at(0, 0, 100, 100, 1.25),
         {{0.8, 1.6}, {1.6, 2.4}},
         PhysicalRect{{1, 2}, {2, 3}}},
        {"edges on exact multiples of 1/1.5 gain nothing",
         monitor_at(0, 0, 100, 100, 1.5),
         {{2.0 / 3.0, 4.0 / 3.0}, {2.0, 2.0 / 3.0}},
         PhysicalRect{{1, 2}, {3, 1}}},
        {"an edge 0.1 inside a pixel takes the pixel",
         monitor_at(0, 0, 100, 100, 1.0),
         {{10.1, 10.0}, {5.0, 4.9}},
         PhysicalRect{{10, 10}, {6, 5}}},
        {"half-pixel origin at 1 covers 2x2",
         monitor_at(0, 0, 100, 100, 1.0),
         {{0.5, 0.5}, {1.0, 1.0}},
         PhysicalRect{{0, 0}, {2, 2}}},
        {"clipped at the top left",
         monitor_at(0, 0, 100, 100, 1.0),
         {{-10, -10}, {20, 20}},
         PhysicalRect{{0, 0}, {10, 10}}},
        {"clipped at the bottom right",
         monitor_at(0, 0, 100, 100, 1.0),
         {{90, 95}, {20, 20}},
         PhysicalRect{{90, 95}, {10, 5}}},
        {"wholly outside", monitor_at(0, 0, 100, 100, 1.0), {{200, 10}, {10, 10}}, std::nullopt},
        {"zero width", monitor_at(0, 0, 100, 100, 1.0), {{10, 10}, {0, 10}}, std::nullopt},
        {"negative height", monitor_at(0, 0, 100, 100, 1.0), {{10, 10}, {10, -5}}, std::nullopt},
        {"NaN origin", monitor_at(0, 0, 100, 100, 1.0), {{kNaN, 10}, {10, 10}}, std::nullopt},
        {"NaN size", monitor_at(0, 0, 100, 100, 1.0), {{10, 10}, {kNaN, 10}}, std::nullopt},
        {"infinite width saturates to the monitor",
         monitor_at(0, 0, 100, 100, 1.0),
         {{10, 10}, {kInf, 10}},
         PhysicalRect{{10, 10}, {90, 10}}},
        {"minus infinity origin covers nothing",
         monitor_at(0, 0, 100, 100, 1.0),
         {{-kInf, 10}, {10, 10}},
         std::nullopt},
        {"huge values stay inside the monitor",
         monitor_at(0, 0, 100, 100, 2.0),
         {{-1e300, -1e300}, {2e300, 2e300}},
         PhysicalRect{{0, 0}, {100, 100}}},
        {"monitor left of the primary",
         monitor_at(-1920, 0, 1920, 1080, 1.0),
         {{10, 10}, {20, 20}},
         PhysicalRect{{-1910, 10}, {20, 20}}},
        {"monitor right of the primary at 1.25",
         monitor_at(1920, 0, 2560, 1440, 1.25),
         {{0, 0}, {2048, 1152}},
         PhysicalRect{{1920, 0}, {2560, 1440}}},
        {"monitor below at 2, clipped",
         monitor_at(0, 1080, 200, 100, 2.0),
         {{90, 40}, {50, 50}},
         PhysicalRect{{180, 1160}, {20, 20}}},
    };
    for (const Case& c : cases) {
        // The infinite and 1e300 cases need clamping while the edges are still doubles, as
        // converting an out-of-range double to an integer is undefined. An infinite width stops at
        // the monitor's edge, but from an origin of minus infinity a finite width never reaches
        // the monitor.
        EXPECT_EQ(selection_to_physical(c.selection, c.monitor), c.expected) << c.what;
    }
}

// A scale has to be finite and above zero; otherwise the result is the same nullopt as for an
// empty selection.
TEST(SelectionToPhysical, BadScaleCoversNothingInsteadOfStopping) {
    for (double scale : {0.0, -1.0, kNaN, kInf}) {
        EXPECT_EQ(selection_to_physical({{0, 0}, {10, 10}}, monitor_at(0, 0, 100, 100, scale)),
                  std::nullopt);
    }
}

TEST(GeometryText, WritesTheStructuredForms) {
    EXPECT_EQ(to_string(LogicalRect{{15.5, 40.0}, {300.0, 200.0}}),
              "LogicalRect { origin: LogicalPoint { x: 15.5, y: 40.0 }, size: LogicalSize { "
              "width: 300.0, height: 200.0 } }");
    EXPECT_EQ(to_string(PhysicalRect{{0, -20}, {1920, 1080}}),
              "PhysicalRect { origin: PhysicalPoint { x: 0, y: -20 }, size: PhysicalSize { "
              "width: 1920, height: 1080 } }");
    // Enough digits are written to read back the same double; 0.3 would be a different one.
    EXPECT_EQ(float_text(0.1 + 0.2), "0.30000000000000004");
    // float_text keeps a ".0" on whole numbers, while float_text_plain drops it.
    EXPECT_EQ(float_text(-3), "-3.0");
    EXPECT_EQ(float_text_plain(1.0), "1");
    EXPECT_EQ(float_text_plain(1.25), "1.25");
    // The position is part of the id, so two monitors with the same name still differ.
    EXPECT_EQ(monitor_id("Primary monitor", {-1920, 0}), "Primary monitor@-1920,0");
    EXPECT_EQ(physical_to_logical(1080, 1.5), 720);
}

TEST(LogicalRectJson, DecodesBothFormsAndNamesEachFailure) {
    struct Case {
        const char* json;
        std::optional<LogicalRect> rect;
        // For the text decoder this is only the start of the message; nullptr where decoding
        // succeeds.
        const char* error;
    };
    // Four different numbers, so swapped fields can't pass unnoticed.
    const LogicalRect r{{1, 2}, {3, 4}};
    // Each level may be an object or an array, independently of the other. Object keys come in any
    // order and unknown ones are ignored; arrays go by position and need exactly two elements,
    // with different messages for too few and too many. Strings are not converted to numbers. A
    // size of 0 by -4 decodes, since only the shape is checked here; selection_to_physical is what
    // turns such a size into nullopt.
    const Case cases[] = {
        {R"({"origin":{"x":1,"y":2},"size":{"width":3,"height":4}})", r, nullptr},
        {R"({"origin":[1,2],"size":{"width":3,"height":4}})", r, nullptr},
        {R"([[1,2],{"height":4,"width":3}])", r, nullptr},
        {R"({"size":[3,4],"extra":true,"origin":[1.0,2]})", r, nullptr},
        {R"({"origin":[1.5,-2e1],"size":[0,-4]})", LogicalRect{{1.5, -20}, {0, -4}}, nullptr},
        {R"({"origin":[1],"size":[3,4]})",
         {},
         "invalid length 1, expected struct LogicalPoint with 2 elements"},
        {R"({"origin":[1,2],"size":[]})",
         {},
         "invalid length 0, expected struct LogicalSize with 2 elements"},
        {R"({"origin":[1,2,3],"size":[3,4]})",
         {},
         "invalid length 3, expected fewer elements in array"},
        {R"([])", {}, "invalid length 0, expected struct LogicalRect with 2 elements"},
        {R"([[1,2]])", {}, "invalid length 1, expected struct LogicalRect with 2 elements"},
        {R"([[1,2],[3,4],5])", {}, "invalid length 3, expected fewer elements in array"},
        {R"({"size":[3,4]})", {}, "missing field `origin`"},
        {R"({"origin":[1,2]})", {}, "missing field `size`"},
        {R"({"origin":{"y":2},"size":[3,4]})", {}, "missing field `x`"},
        {R"({"origin":[1,2],"size":{"width":3}})", {}, "missing field `height`"},
        {R"("abc")", {}, "invalid type: string \"abc\", expected struct LogicalRect"},
        {R"(null)", {}, "invalid type: null, expected struct LogicalRect"},
        {R"(5)", {}, "invalid type: integer `5`, expected struct LogicalRect"},
        {R"({"origin":true,"size":[3,4]})",
         {},
         "invalid type: boolean `true`, expected struct LogicalPoint"},
        {R"({"origin":[1,2],"size":2.5})",
         {},
         "invalid type: floating point `2.5`, expected struct LogicalSize"},
        {R"({"origin":{"x":"1","y":2},"size":[3,4]})",
         {},
         "invalid type: string \"1\", expected f64"},
        {R"({"origin":[[1],2],"size":[3,4]})", {}, "invalid type: sequence, expected f64"},
    };
    for (const Case& c : cases) {
        for (const bool from_text : {false, true}) {
            const auto decoded = from_text ? decode_logical_rect_text(c.json)
                                           : decode_logical_rect(nlohmann::json::parse(c.json));
            if (c.rect) {
                // ASSERT rather than EXPECT, because the next line dereferences the result.
                ASSERT_TRUE(decoded.has_value()) << c.json << ": " << decoded.error();
                EXPECT_EQ(*decoded, *c.rect) << c.json;
            } else {
                ASSERT_FALSE(decoded.has_value()) << c.json;
                // Text adds where the fault lies: " at line 1 column N".
                const std::string expected =
                    from_text ? std::string(c.error) + " at line 1 column " : c.error;
                // Only the beginning is compared, which leaves the column number open.
                EXPECT_EQ(decoded.error().substr(0, expected.size()), expected) << c.json;
            }
        }
    }
}

// Only the text form can notice this: nlohmann's parsed object holds one value per key, so the
// repetition is gone before decode_logical_rect sees it. Even a repeat with an equal value is
// refused.
TEST(LogicalRectJson, TextFormRefusesARepeatedKey) {
    // Column 17, counted from 1, is the opening quote of the second "origin": the brace, the key,
    // the colon, [1,2] and the comma fill the first 16.
    EXPECT_EQ(decode_logical_rect_text(R"({"origin":[1,2],"origin":[1,2],"size":[3,4]})").error(),
              "duplicate field `origin` at line 1 column 17");
    // The check also covers the nested objects, here with the second "x" starting at column 18.
    EXPECT_EQ(decode_logical_rect_text(R"({"origin":{"x":1,"x":2,"y":3},"size":[3,4]})").error(),
              "duplicate field `x` at line 1 column 18");
    // Text that breaks off comes back as an error value too, not as a parser exception.
    EXPECT_FALSE(decode_logical_rect_text(R"({"origin":)").has_value());
}

}  // namespace
}  // namespace kestrova
