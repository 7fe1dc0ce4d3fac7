/*
 * Checks the X11 grabber and monitor source against servers whose contents the tests set up
 * themselves. The grab test paints a window, captures its rect and compares each pixel with the
 * function that painted it, then captures rects that leave the screen. The monitor tests define
 * monitors or a GDK scale first and then read them back through the capture layer. Servers are
 * declared before the windows and grabbers that connect to them, so they shut down last.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include "painted_window.h"
#include "platform/x11/gdk_scale.h"
#include "platform/x11/monitors.h"
#include "platform/x11/screen_grab.h"
#include "private_x_server.h"
#include "screen/screen.h"

#include <gdk/gdk.h>

namespace kestrova {
namespace {

using test::PaintedWindow;
using test::pattern_colour;
using test::PrivateXServer;
using test::Rgb;

void expect_pixel(const CapturedFrame& frame, uint32_t x, uint32_t y, Rgb colour,
                  const char* what) {
    // Takes rows as tightly packed, four bytes a pixel: in a 64-wide frame, (3, 2) starts at byte
    // (2 * 64 + 3) * 4 = 524. Nothing checks the bounds here, so callers must stay inside the
    // frame.
    const uint8_t* p = &frame.rgba[(size_t{y} * frame.width + x) * 4];
    EXPECT_EQ((std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]}),
              (std::array<uint8_t, 4>{colour.r, colour.g, colour.b, 255}))
        << what << " at " << x << "," << y;
}

TEST(X11ScreenGrab, ReturnsThePaintedPixelsAndBlackOffTheScreen) {
    struct Setup {
        const char* screen;
        const char* without_extension;
        const char* copy_call;
    };
    // The 16-bit screen makes the grabber widen narrower channels to eight bits. Leaving out
    // MIT-SHM forces the plain XGetImage path, and the copy_call check below proves which path
    // ran.
    for (const Setup setup :
         {Setup{"320x240x24", "", "XShmGetImage"}, Setup{"320x240x16", "", "XShmGetImage"},
          Setup{"320x240x24", "MIT-SHM", "XGetImage"}}) {
        SCOPED_TRACE(std::string(setup.screen) + " without " + setup.without_extension);
        PrivateXServer server(setup.screen, setup.without_extension);
        ASSERT_TRUE(server.started());
        PaintedWindow window(server.display_name(), 10, 20, 64, 30);
        const auto grabber = make_x11_screen_grabber(server.display_name());

        const auto grabbed = capture_monitor_gdi(*grabber, {{10, 20}, {64, 30}});
        ASSERT_TRUE(grabbed.has_value()) << format_capture_error(grabbed.error());
        const CapturedFrame& frame = grabbed->first;
        // Guards the unchecked indexing in expect_pixel.
        ASSERT_EQ(frame.rgba.size(), 64u * 30 * 4);
        for (uint32_t y = 0; y < 30; ++y) {
            for (uint32_t x = 0; x < 64; ++x) {
                expect_pixel(frame, x, y, pattern_colour(x, y), "window");
            }
        }
        EXPECT_EQ(grabbed->second.copy_call, setup.copy_call);

        // Reaching past the top-left and the bottom-right corners of the root window.
        for (const PhysicalRect rect :
             {PhysicalRect{{-6, -4}, {20, 30}}, PhysicalRect{{300, 230}, {40, 20}}}) {
            const auto edge = capture_monitor_gdi(*grabber, rect);
            ASSERT_TRUE(edge.has_value()) << format_capture_error(edge.error());
            for (uint32_t y = 0; y < rect.size.height; ++y) {
                for (uint32_t x = 0; x < rect.size.width; ++x) {
                    // Added as 32-bit unsigned, an origin of -6 would wrap to a huge number and
                    // miss the sx < 0 test.
                    const int64_t sx = rect.origin.x + int64_t{x};
                    const int64_t sy = rect.origin.y + int64_t{y};
                    if (sx < 0 || sy < 0 || sx >= 320 || sy >= 240) {
                        expect_pixel(edge->first, x, y, {0, 0, 0}, "off the screen");
                    }
                }
            }
            const uint8_t* inside = &edge->first.rgba[((4 + 24) * rect.size.width + 16) * 4];
            if (rect.origin.x < 0) {
                // (10, 24) lies in the painted window.
                EXPECT_EQ(inside[0], pattern_colour(0, 4).r);
            }
        }
        // A rect with no screen pixel at all still succeeds and gives a black frame; (4, 4) is its
        // last pixel.
        const auto outside = capture_monitor_gdi(*grabber, {{1000, 1000}, {5, 5}});
        ASSERT_TRUE(outside.has_value());
        expect_pixel(outside->first, 4, 4, {0, 0, 0}, "wholly outside");
    }
}

TEST(X11Monitors, ReportsRandrMonitorsWithOnePrimary) {
    PrivateXServer server("1920x1080x24");
    ASSERT_TRUE(server.started());
    Display* display = XOpenDisplay(server.display_name().c_str());
    ASSERT_NE(display, nullptr);
    const Window root = DefaultRootWindow(display);
    // The primary is neither the first one defined nor the one at the origin, so a source that
    // simply took either would fail.
    for (const auto& [name, x, primary] :
         {std::tuple{"LEFT", 0, False}, std::tuple{"RIGHT", 960, True}}) {
        XRRMonitorInfo info{};
        info.name = XInternAtom(display, name, False);
        info.primary = primary;
        info.x = x;
        info.y = 0;
        info.width = 960;
        info.height = 1080;
        info.mwidth = 250;
        info.mheight = 280;
        XRRSetMonitor(display, root, &info);
    }
    // The monitor source asks over its own connection, so the server must have both definitions
    // before it does.
    XSync(display, False);

    // A fixed scale keeps GDK out of this test.
    const auto source =
        make_x11_monitor_source([](const DisplayMonitor&) { return 1.0; }, server.display_name());
    const auto monitors = capture_monitors(*source);
    ASSERT_TRUE(monitors.has_value()) << format_capture_error(monitors.error());
    std::vector<std::string> ids;
    int primaries = 0;
    for (const CaptureMonitor& monitor : *monitors) {
        ids.push_back(monitor.id);
        primaries += monitor.is_primary;
        if (monitor.is_primary) {
            EXPECT_EQ(monitor.id, "RIGHT@960,0");
            EXPECT_EQ(monitor.size, (PhysicalSize{960, 1080}));
        }
    }
    EXPECT_EQ(primaries, 1);
    // Searches the list instead of comparing it whole, so another monitor reported by the server
    // does not matter.
    EXPECT_NE(std::find(ids.begin(), ids.end(), "LEFT@0,0"), ids.end());
    EXPECT_EQ(primary_monitor_descriptor(*source)->id, "RIGHT@960,0");
    XCloseDisplay(display);
}

TEST(X11Monitors, TakesTheScaleFromGdk) {
    PrivateXServer server("1280x800x24");
    ASSERT_TRUE(server.started());
    // GDK takes both the scale and the display from the environment when it opens the display, so
    // the two must be set before gdk_init_check.
    setenv("GDK_SCALE", "2", 1);
    server.make_process_display();
    ASSERT_TRUE(gdk_init_check(nullptr, nullptr));
    const auto source = make_x11_monitor_source(
        [](const DisplayMonitor& m) { return gdk_monitor_scale(m); }, server.display_name());
    const auto primary = primary_monitor_descriptor(*source);
    ASSERT_TRUE(primary.has_value()) << format_capture_error(primary.error());
    EXPECT_EQ(primary->scale_factor, 2.0);
    // The size stays in physical pixels; it is not divided by the scale to 640 x 400.
    EXPECT_EQ(primary->size, (PhysicalSize{1280, 800}));
}

}  // namespace
}  // namespace kestrova
