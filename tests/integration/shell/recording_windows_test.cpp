// The recording's frame and bar on a real X server without a window manager: where the frame
// lies, its shape, that clicks go through it, that neither window takes the focus, and that a
// grab of the recorded area while both are shown holds only what lies beneath.

#include "video/recording_windows.h"

#include "shell_fixture.h"  // gtest before X11, whose None would clash

#include <atomic>
#include <thread>
#include <vector>

#include "handle/app.h"
#include "integration/capture/painted_window.h"
#include "integration/capture/private_x_server.h"
#include "platform/x11/screen_grab.h"
#include "screen/screen.h"
#include "support/picture_check.h"
#include "system/tasks.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

namespace kestrova::test {
namespace {

using namespace std::chrono_literals;

// The recorded area, and the painted client beneath it reaching 20 pixels past every side.
const PhysicalRect kSelection{{300, 200}, {400, 300}};
constexpr int kBeyond = 20;

class RecordingWindowsOnX : public ShellTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server.started());
        server.make_process_display();
        start();
        app.shell = shell.get();
        app.tasks = &tasks;
    }
    void TearDown() override {
        (void)tasks.shut_down();
        ShellTest::TearDown();
    }

    CaptureMonitor monitor() const {
        CaptureMonitor monitor;
        monitor.id = "Primary monitor@0,0";
        monitor.size = {1280, 800};
        monitor.scale_factor = 1;
        monitor.is_primary = true;
        return monitor;
    }

    // Shows both windows from a thread of their own, as a recording does, and lets the server
    // and the pages settle.
    void show_both() {
        std::atomic<bool> ended = false;
        Result<void, std::string> shown;
        std::thread showing([&] {
            shown = show_recording_windows_thread(app, monitor(), kSelection, [] { return true; });
            ended = true;
        });
        ASSERT_TRUE(pump_until([&] { return ended.load(); }));
        showing.join();
        ASSERT_TRUE(shown) << shown.error();
        ASSERT_TRUE(wait_loaded("video-frame"));
        ASSERT_TRUE(wait_loaded("video-bar"));
        pump_for(300ms);
        XSync(x_display(), False);
    }

    // The window's place and size on the server: x, y, width, height.
    std::vector<int> geometry(const std::string& label) const {
        Window root = 0;
        int x = 0;
        int y = 0;
        unsigned width = 0;
        unsigned height = 0;
        unsigned border = 0;
        unsigned depth = 0;
        if (!XGetGeometry(x_display(), xid(label), &root, &x, &y, &width, &height, &border,
                          &depth)) {
            return {};
        }
        return {x, y, static_cast<int>(width), static_cast<int>(height)};
    }

    Display* x_display() const { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }
    Window xid(const std::string& label) const {
        return gdk_x11_window_get_xid(gtk_widget_get_window(shell->gtk_window(label)));
    }

    PrivateXServer server{"1280x800x24"};
    TaskRuntime tasks;
    App app;
};

TEST_F(RecordingWindowsOnX, TheFrameIsAClickThroughRingOutsideTheAreaAndNothingTakesTheFocus) {
    PaintedWindow beneath(server.display_name(), kSelection.origin.x - kBeyond,
                          kSelection.origin.y - kBeyond, kSelection.size.width + 2 * kBeyond,
                          kSelection.size.height + 2 * kBeyond);
    beneath.focus();
    show_both();

    Window focused = 0;
    int revert = 0;
    XGetInputFocus(beneath.display(), &focused, &revert);
    EXPECT_EQ(focused, beneath.window());

    EXPECT_EQ(geometry("video-frame"), (std::vector<int>{297, 197, 406, 306}));
    EXPECT_EQ(geometry("video-bar"), (std::vector<int>{382, 511, 236, 44}));

    // The bounding shape covers exactly the outer 3 pixels; the input shape covers nothing.
    int count = 0;
    int ordering = 0;
    XRectangle* rects =
        XShapeGetRectangles(x_display(), xid("video-frame"), ShapeBounding, &count, &ordering);
    std::vector<std::vector<bool>> covered(306, std::vector<bool>(406, false));
    for (int i = 0; i < count; ++i) {
        for (int y = rects[i].y; y < rects[i].y + rects[i].height; ++y) {
            for (int x = rects[i].x; x < rects[i].x + rects[i].width; ++x) {
                ASSERT_TRUE(x >= 0 && y >= 0 && x < 406 && y < 306) << x << "," << y;
                covered[y][x] = true;
            }
        }
    }
    XFree(rects);
    for (int y = 0; y < 306; ++y) {
        for (int x = 0; x < 406; ++x) {
            const bool ring = x < 3 || y < 3 || x >= 403 || y >= 303;
            ASSERT_EQ(covered[y][x], ring) << "at " << x << "," << y;
        }
    }
    XRectangle* input =
        XShapeGetRectangles(x_display(), xid("video-frame"), ShapeInput, &count, &ordering);
    EXPECT_EQ(count, 0);
    XFree(input);

    // A click on the ring's left side reaches the window beneath.
    XTestFakeMotionEvent(beneath.display(), -1, 298, 300, CurrentTime);
    XTestFakeButtonEvent(beneath.display(), 1, True, CurrentTime);
    XTestFakeButtonEvent(beneath.display(), 1, False, CurrentTime);
    XSync(beneath.display(), False);
    EXPECT_TRUE(beneath.clicked(2s));
}

TEST_F(RecordingWindowsOnX, AGrabOfTheAreaWhileBothAreShownHoldsOnlyWhatLiesBeneath) {
    PaintedWindow beneath(server.display_name(), kSelection.origin.x - kBeyond,
                          kSelection.origin.y - kBeyond, kSelection.size.width + 2 * kBeyond,
                          kSelection.size.height + 2 * kBeyond);
    show_both();
    const auto expected_at = [](uint32_t offset) {
        return [offset](uint32_t x, uint32_t y) {
            const Rgb c = pattern_colour(x + offset, y + offset);
            return (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b;
        };
    };
    const auto grabber = make_x11_screen_grabber(server.display_name());
    const auto area = capture_monitor_gdi(*grabber, kSelection);
    ASSERT_TRUE(area.has_value()) << format_capture_error(area.error());
    EXPECT_TRUE(shows_colours(area->first, expected_at(kBeyond)));

    // The frame is on the screen all the same: its ring hides the pattern just outside.
    const PhysicalRect ring{{kSelection.origin.x - 3, kSelection.origin.y - 3},
                            {kSelection.size.width + 6, kSelection.size.height + 6}};
    const auto around = capture_monitor_gdi(*grabber, ring);
    ASSERT_TRUE(around.has_value()) << format_capture_error(around.error());
    EXPECT_FALSE(shows_colours(around->first, expected_at(kBeyond - 3)));
}

}  // namespace
}  // namespace kestrova::test
