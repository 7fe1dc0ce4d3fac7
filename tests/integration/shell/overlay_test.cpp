// An overlay brought up with a picture before its page, under Xvfb: the picture is what the
// screen shows, the page takes its place when shown, and the keys and clicks made meanwhile
// reach the page, each kind in order.
#include "shell_fixture.h"  // gtest before X11, whose None would clash

#include <memory>
#include <string>
#include <vector>

#include "integration/capture/private_x_server.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace kestrova::test {
namespace {

constexpr const char* kOverlay = "region-selector-primary";
constexpr uint32_t kWidth = 400;
constexpr uint32_t kHeight = 300;
constexpr uint32_t kPictureColour = 0x336699;

// A page in a colour of its own that notes the input it gets.
const char* kRecordingPage =
    "<!doctype html><html><head><meta charset=\"UTF-8\"><title>Kestrova</title></head>"
    "<body style=\"margin:0;background:#00ff00;height:100vh\"><script>"
    "window.seen = [];"
    "addEventListener('keydown', (e) => seen.push('key ' + e.key));"
    "addEventListener('pointerdown', (e) => seen.push('down ' + e.clientX + ',' + e.clientY));"
    "addEventListener('pointerup', (e) => seen.push('up ' + e.clientX + ',' + e.clientY));"
    "</script></body></html>";

OverlayPicture solid_picture(uint32_t colour) {
    return OverlayPicture{
        kWidth, kHeight,
        std::make_shared<const std::vector<uint32_t>>(size_t{kWidth} * kHeight, colour)};
}

class OverlayTest : public ShellTest {
  protected:
    void SetUp() override {
        // A server of its own: the overlay takes the keyboard and the pointer.
        ASSERT_TRUE(server_.started());
        server_.make_process_display();
        input_ = XOpenDisplay(server_.display_name().c_str());
        ASSERT_NE(input_, nullptr);
        WindowOptions options = window_options(kOverlay, false);
        options.width = kWidth;
        options.height = kHeight;
        options.x = 0;
        options.y = 0;
        options.decorations = false;
        options.overlay = true;
        start({}, {options}, {{"/index.html", kRecordingPage}});
        ASSERT_TRUE(wait_loaded(kOverlay));
    }
    void TearDown() override {
        ShellTest::TearDown();
        if (input_) {
            XCloseDisplay(input_);
        }
    }

    // Brings the overlay up with `call` and waits for its outcome.
    ShellResult bring_up(const std::function<void(std::function<void(ShellResult)>)>& call) {
        std::optional<ShellResult> outcome;
        call([&](ShellResult result) { outcome = std::move(result); });
        EXPECT_TRUE(pump_until([&] { return outcome.has_value(); }));
        return outcome.value_or(unexpected(std::string("no outcome")));
    }

    uint32_t screen_colour_at(int x, int y) {
        XImage* image =
            XGetImage(input_, DefaultRootWindow(input_), x, y, 1, 1, AllPlanes, ZPixmap);
        const auto colour = image ? static_cast<uint32_t>(XGetPixel(image, 0, 0) & 0xffffff) : 0;
        if (image) {
            XDestroyImage(image);
        }
        return colour;
    }
    // Whether the screen comes to show `colour` (or, with `shown` false, something else) at
    // (`x`, `y`) while the loop runs.
    bool screen_comes_to(int x, int y, uint32_t colour, bool shown = true) {
        return pump_until([&] { return (screen_colour_at(x, y) == colour) == shown; });
    }

    void press_key(KeySym key) {
        const KeyCode code = XKeysymToKeycode(input_, key);
        XTestFakeKeyEvent(input_, code, True, CurrentTime);
        XTestFakeKeyEvent(input_, code, False, CurrentTime);
        XFlush(input_);
    }
    void drag(int from_x, int from_y, int to_x, int to_y) {
        XTestFakeMotionEvent(input_, -1, from_x, from_y, CurrentTime);
        XTestFakeButtonEvent(input_, 1, True, CurrentTime);
        XTestFakeMotionEvent(input_, -1, to_x, to_y, CurrentTime);
        XTestFakeButtonEvent(input_, 1, False, CurrentTime);
        XFlush(input_);
    }

    PrivateXServer server_{"1280x800x24"};
    Display* input_ = nullptr;
};

TEST_F(OverlayTest, ThePageTakesThePicturesPlaceWithTheInputThatCameMeanwhile) {
    const auto presented = bring_up([&](auto done) {
        shell->present_overlay(kOverlay, solid_picture(kPictureColour), std::chrono::seconds(5),
                               std::move(done));
    });
    ASSERT_TRUE(presented) << presented.error();
    EXPECT_TRUE(screen_comes_to(10, 10, kPictureColour));
    EXPECT_TRUE(screen_comes_to(kWidth - 1, kHeight - 1, kPictureColour));

    press_key(XK_a);
    drag(50, 60, 120, 130);
    press_key(XK_Escape);
    pump_for(std::chrono::milliseconds(200));
    EXPECT_EQ(run_script(kOverlay, "return seen"), "[]") << "the page is off the screen";

    const auto shown = bring_up([&](auto done) {
        shell->show_overlay(kOverlay, std::chrono::seconds(5), std::move(done));
    });
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_TRUE(pump_until([&] { return run_script(kOverlay, "return seen.length") == "4"; }));
    // Each kind in the order it came; the engine queues keys apart from the pointer.
    EXPECT_EQ(run_script(kOverlay, "return seen.filter((s) => s.startsWith('key'))"),
              R"(["key a","key Escape"])");
    EXPECT_EQ(run_script(kOverlay, "return seen.filter((s) => !s.startsWith('key'))"),
              R"(["down 50,60","up 120,130"])");
    EXPECT_TRUE(screen_comes_to(10, 10, 0x00ff00));

    // Input after the hand-over goes to the page directly.
    drag(200, 100, 210, 110);
    EXPECT_TRUE(pump_until([&] { return run_script(kOverlay, "return seen.length") == "6"; }));

    ASSERT_TRUE(shell->hide_window(kOverlay));
    EXPECT_FALSE(*shell->window_visible(kOverlay));
}

// Hidden while its picture is up, the overlay lets the kept input go: the next time it comes up
// with its page, the page gets nothing from before.
TEST_F(OverlayTest, InputKeptForAPageThatNeverCameIsDroppedWithThePicture) {
    const auto presented = bring_up([&](auto done) {
        shell->present_overlay(kOverlay, solid_picture(kPictureColour), std::chrono::seconds(5),
                               std::move(done));
    });
    ASSERT_TRUE(presented) << presented.error();
    press_key(XK_b);
    pump_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(shell->hide_window(kOverlay));
    EXPECT_TRUE(screen_comes_to(10, 10, kPictureColour, false));

    const auto shown = bring_up([&](auto done) {
        shell->show_overlay(kOverlay, std::chrono::seconds(5), std::move(done));
    });
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_TRUE(screen_comes_to(10, 10, 0x00ff00));
    press_key(XK_c);
    EXPECT_TRUE(pump_until([&] { return run_script(kOverlay, "return seen.length") == "1"; }));
    EXPECT_EQ(run_script(kOverlay, "return seen"), R"(["key c"])");
}

TEST_F(OverlayTest, APictureThatDoesNotFillItsSizeIsRefused) {
    OverlayPicture short_of_pixels = solid_picture(kPictureColour);
    short_of_pixels.height += 1;
    const auto presented = bring_up([&](auto done) {
        shell->present_overlay(kOverlay, short_of_pixels, std::chrono::seconds(5), std::move(done));
    });
    ASSERT_FALSE(presented);
    EXPECT_EQ(presented.error(), "the overlay's picture does not fill its size");
    EXPECT_FALSE(*shell->window_visible(kOverlay));
}

}  // namespace
}  // namespace kestrova::test
