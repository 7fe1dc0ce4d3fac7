/*
 * Checks how monitors are described and how a rectangle of the screen becomes an RGBA frame, with
 * fakes in place of the display server. The monitor tests fill a fake source with a list or a
 * failure text, then compare two queries over it: one for the primary monitor alone and one for
 * the whole list. The capture tests pass a rectangle to a fake grabber and look at the pixels or
 * at the formatted error, so the wording of errors is fixed here too.
 */
#include "screen/screen.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "fakes/fake_monitors.h"
#include "fakes/fake_screen.h"

namespace kestrova {
namespace {

using test::FakeMonitorSource;
using test::FakeScreenGrabber;

DisplayMonitor display(std::optional<std::string> name, int32_t x, int32_t y, uint32_t w,
                       uint32_t h, double scale = 1.0, bool primary = false) {
    return DisplayMonitor{std::move(name), {x, y}, {w, h}, scale, primary};
}

TEST(MonitorQueries, ListsMonitorsInOrderWithExactlyOnePrimary) {
    FakeMonitorSource source;
    source.list = {display("HDMI-1", -1920, 0, 1920, 1080, 1.0),
                   display("DP-1", 0, 0, 2560, 1440, 2.0, true)};
    const auto primary = primary_monitor_descriptor(source);
    ASSERT_TRUE(primary.has_value());
    // The id is the name, an @ and the top-left corner, so two monitors with the same name at
    // different places get different ids. Coordinates keep their sign, as in HDMI-1@-1920,0 below.
    EXPECT_EQ(*primary, (CaptureMonitor{"DP-1@0,0", "DP-1", 2.0, {0, 0}, {2560, 1440}, true}));

    const auto list = capture_monitors(source);
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0],
              (CaptureMonitor{"HDMI-1@-1920,0", "HDMI-1", 1.0, {-1920, 0}, {1920, 1080}, false}));
    EXPECT_EQ((*list)[1], *primary);
}

TEST(MonitorQueries, PicksThePrimaryByMarkThenDesktopOriginThenFirst) {
    struct Case {
        const char* what;
        std::vector<DisplayMonitor> monitors;
        const char* primary_id;
        std::vector<bool> marks;
    };
    // Each row gives the id expected from the single query and the flags expected in the list, so
    // both must settle on the same monitor. In the second row A spans x from -100 up to but not
    // including 0, so only B, which starts at 0, holds the origin.
    const Case cases[] = {
        {"marked, away from the origin",
         {display("A", 0, 0, 100, 100), display("B", 100, 0, 100, 100, 1, true)},
         "B@100,0",
         {false, true}},
        {"no mark: the one holding (0,0)",
         {display("A", -100, 0, 100, 100), display("B", 0, 0, 100, 100)},
         "B@0,0",
         {false, true}},
        {"no mark, nothing at (0,0): the first",
         {display("A", 50, 50, 100, 100), display("B", 300, 0, 100, 100)},
         "A@50,50",
         {true, false}},
        {"an unnamed primary is still found in the list",
         {display(std::nullopt, 0, 0, 100, 100, 1, true), display(std::nullopt, 100, 0, 50, 50)},
         "Primary monitor@0,0",
         {true, false}},
    };
    for (const Case& c : cases) {
        FakeMonitorSource source;
        source.list = c.monitors;
        EXPECT_EQ(primary_monitor_descriptor(source)->id, c.primary_id) << c.what;
        const auto list = capture_monitors(source);
        ASSERT_TRUE(list.has_value()) << c.what;
        for (size_t i = 0; i < c.marks.size(); ++i) {
            EXPECT_EQ((*list)[i].is_primary, c.marks[i]) << c.what << " entry " << i;
        }
    }
    // Without names the list numbers its entries from 1 by position. The single query falls back
    // to "Primary monitor" instead, so for an unnamed primary the two ids differ.
    FakeMonitorSource unnamed;
    unnamed.list = {display(std::nullopt, 0, 0, 10, 10), display(std::nullopt, 10, 0, 10, 10)};
    const auto list = capture_monitors(unnamed);
    EXPECT_EQ((*list)[0].id, "Monitor 1@0,0");
    EXPECT_EQ((*list)[1].name, "Monitor 2");
}

TEST(MonitorQueries, ReportsFailuresAndCleansBadScales) {
    FakeMonitorSource failing;
    failing.failure = "XRRGetMonitors failed with X error 1";
    EXPECT_EQ(format_capture_error(primary_monitor_descriptor(failing).error()),
              "native capture failed: XRRGetMonitors failed with X error 1");
    EXPECT_EQ(format_capture_error(capture_monitors(failing).error()),
              "native capture failed: XRRGetMonitors failed with X error 1");

    FakeMonitorSource none;
    EXPECT_EQ(format_capture_error(primary_monitor_descriptor(none).error()),
              "primary monitor was not found");

    // A scale that is zero, negative, NaN or infinite is replaced by 1.0, so users of the factor
    // get a finite positive number. The fraction 1.25 further down must pass through unrounded.
    for (const double bad : {0.0, -2.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        FakeMonitorSource odd;
        odd.list = {display("X", 0, 0, 10, 10, bad, true)};
        EXPECT_EQ(primary_monitor_descriptor(odd)->scale_factor, 1.0);
    }
    FakeMonitorSource fractional;
    fractional.list = {display("X", 0, 0, 10, 10, 1.25, true)};
    EXPECT_EQ(capture_monitors(fractional)->front().scale_factor, 1.25);
}

TEST(CaptureError, FormatsEveryVariant) {
    EXPECT_EQ(format_capture_error(CaptureError::png("bad")), "PNG encoding failed: bad");
    EXPECT_EQ(format_capture_error(CaptureError::fs("gone")), "filesystem operation failed: gone");
    EXPECT_EQ(format_capture_error(CaptureError::app_data_path("none")),
              "app data path failed: none");
    // A pipeline error keeps its own text with no prefix added, unlike the three variants above.
    const AppError pipeline = app_error_with_path(ErrorCode::FileWrite, "/tmp/a.png", "full");
    EXPECT_EQ(format_capture_error(CaptureError::from_pipeline(pipeline)),
              app_error_text(pipeline));
    // Microseconds are cut down to whole milliseconds, not rounded: 1900 prints as 1 ms and 2100
    // as 2 ms. The total is passed in separately, so it need not equal the sum of the parts.
    GrabTimings timings{"XShmGetImage", std::chrono::microseconds(1900),
                        std::chrono::microseconds(2100)};
    EXPECT_EQ(format_capture_timings(timings, std::chrono::milliseconds(5)),
              "Capture timings: XShmGetImage 1 ms, BGRA→RGBA 2 ms, capture total 5 ms");
}

TEST(CaptureMonitorGdi, ReturnsExactlyTheRectangleAsOpaqueRgba) {
    FakeScreenGrabber grabber;
    const auto grabbed = capture_monitor_gdi(grabber, {{5, 7}, {3, 2}});
    ASSERT_TRUE(grabbed.has_value());
    const CapturedFrame& frame = grabbed->first;
    EXPECT_EQ(frame.width, 3u);
    EXPECT_EQ(frame.height, 2u);
    ASSERT_EQ(frame.rgba.size(), 24u);
    for (uint32_t y = 0; y < 2; ++y) {
        for (uint32_t x = 0; x < 3; ++x) {
            // Rows are packed without padding. The expected colours come from desktop coordinates:
            // for x=2, y=1 the offset is (1*3+2)*4 = 20 and the bytes are 7, 8, 15, 255. Red and
            // blue differ in every pixel, so a swapped channel order fails.
            const uint8_t* p = &frame.rgba[(y * 3 + x) * 4];
            EXPECT_EQ(p[0], 5 + x);
            EXPECT_EQ(p[1], 7 + y);
            EXPECT_EQ(p[2], 12 + x + y);
            EXPECT_EQ(p[3], 255);
        }
    }
    EXPECT_EQ(grabbed->second.copy_call, "FakeCopy");
}

TEST(CaptureMonitorGdi, RefusesBadSizesBeforeTouchingTheScreen) {
    struct Case {
        PhysicalSize size;
        const char* text;
    };
    // 2147483648 is one more than a signed 32-bit integer holds, so one side alone is refused. In
    // the last row both sides fit, but together they make 10^10 pixels, or 40 GB at 4 bytes each,
    // so the area needs a limit of its own.
    const Case cases[] = {
        {{2147483648u, 1}, "native capture failed: monitor width is too large"},
        {{1, 2147483648u}, "native capture failed: monitor height is too large"},
        {{0, 10}, "native capture failed: capture area is empty: 0x10"},
        {{100000, 100000}, "native capture failed: capture area is too large: 100000x100000"},
    };
    for (const Case& c : cases) {
        FakeScreenGrabber grabber;
        const auto grabbed = capture_monitor_gdi(grabber, {{0, 0}, c.size});
        ASSERT_FALSE(grabbed.has_value());
        EXPECT_EQ(format_capture_error(grabbed.error()), c.text);
        EXPECT_TRUE(grabber.grabs.empty());
    }
    FakeScreenGrabber failing;
    failing.failure = "XShmGetImage failed with X error 8";
    EXPECT_EQ(format_capture_error(capture_monitor_gdi(failing, {{0, 0}, {4, 4}}).error()),
              "native capture failed: XShmGetImage failed with X error 8");
}

}  // namespace
}  // namespace kestrova
