// An overlay brought up with a picture before its page, under Xvfb: the picture is what the
// screen shows, the page takes its place when shown, and the keys and clicks made meanwhile
// reach the page, each kind in order. Whatever its page does, the overlay lets the input go on
// Escape, on a right click and when its page is lost, and no other window comes above it.
#include "shell_fixture.h"  // gtest before X11, whose None would clash

#include <memory>
#include <string>
#include <vector>

#include "integration/capture/input_grab.h"
#include "integration/capture/private_x_server.h"
#include "system/cpu_pressure.h"

#include <gdk/gdkx.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace kestrova::test {
namespace {

constexpr const char* kOverlay = "region-selector-primary";
constexpr const char* kMain = "main";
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
        start({}, {options, window_options(kMain, false)}, {{"/index.html", kRecordingPage}});
        ASSERT_TRUE(wait_loaded(kOverlay));
        ASSERT_TRUE(wait_loaded(kMain));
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

    void click(int x, int y, unsigned button) {
        XTestFakeMotionEvent(input_, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(input_, button, True, CurrentTime);
        XTestFakeButtonEvent(input_, button, False, CurrentTime);
        XFlush(input_);
    }

    // Brings the overlay up with its page (`with_page`) or with its picture only.
    void bring_up_overlay(bool with_page) {
        const auto up = bring_up([&](auto done) {
            if (with_page) {
                shell->show_overlay(kOverlay, std::chrono::seconds(5), std::move(done));
            } else {
                shell->present_overlay(kOverlay, solid_picture(kPictureColour),
                                       std::chrono::seconds(5), std::move(done));
            }
        });
        ASSERT_TRUE(up) << up.error();
        ASSERT_FALSE(input_free(input_));
    }

    // The run events the shell reports, from now on.
    std::vector<RunEvent>& record_run_events() {
        shell->set_run_event_handler([this](RunEvent& event) { run_events_.push_back(event); });
        return run_events_;
    }

    PrivateXServer server_{"1280x800x24"};
    Display* input_ = nullptr;
    std::vector<RunEvent> run_events_;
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
    press_key(XK_Return);
    pump_for(std::chrono::milliseconds(200));
    EXPECT_EQ(run_script(kOverlay, "return seen"), "[]") << "the page is off the screen";

    const auto shown = bring_up([&](auto done) {
        shell->show_overlay(kOverlay, std::chrono::seconds(5), std::move(done));
    });
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_TRUE(pump_until([&] { return run_script(kOverlay, "return seen.length") == "4"; }));
    // Each kind in the order it came; the engine queues keys apart from the pointer.
    EXPECT_EQ(run_script(kOverlay, "return seen.filter((s) => s.startsWith('key'))"),
              R"(["key a","key Enter"])");
    EXPECT_EQ(run_script(kOverlay, "return seen.filter((s) => !s.startsWith('key'))"),
              R"(["down 50,60","up 120,130"])");
    EXPECT_TRUE(screen_comes_to(10, 10, 0x00ff00));

    // Input after the hand-over goes to the page directly.
    drag(200, 100, 210, 110);
    EXPECT_TRUE(pump_until([&] { return run_script(kOverlay, "return seen.length") == "6"; }));

    ASSERT_TRUE(shell->hide_window(kOverlay));
    EXPECT_FALSE(*shell->window_visible(kOverlay));
}

// A drag made the moment the page has taken over, before GTK has laid the page out in the
// window again, reaches the page all the same.
TEST_F(OverlayTest, ADragRightAtTheTakeOverReachesThePage) {
    ASSERT_NO_FATAL_FAILURE(bring_up_overlay(false));
    const auto shown = bring_up([&](auto done) {
        shell->show_overlay(kOverlay, std::chrono::seconds(5), std::move(done));
    });
    ASSERT_TRUE(shown) << shown.error();
    drag(300, 200, 360, 250);
    XSync(input_, False);  // on the server before the shell runs again
    EXPECT_TRUE(pump_until([&] { return run_script(kOverlay, "return seen.length") == "2"; }))
        << run_script(kOverlay, "return seen");
    EXPECT_EQ(run_script(kOverlay, "return seen"), R"(["down 300,200","up 360,250"])");
    ASSERT_TRUE(shell->hide_window(kOverlay));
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

// Escape and a right click end the overlay in the shell itself, with its picture or its page
// up: the input is free at once, the page hears nothing of it, and the program is told.
TEST_F(OverlayTest, EscapeOrARightClickDismissesTheOverlayWhateverItsPageDoes) {
    struct Case {
        const char* name;
        bool with_page;
        bool right_click;
    };
    const Case cases[] = {{"Escape on the picture", false, false},
                          {"a right click on the picture", false, true},
                          {"Escape on the page", true, false},
                          {"a right click on the page", true, true}};
    auto& events = record_run_events();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        ASSERT_TRUE(run_script(kOverlay, "seen.length = 0; return true") == "true");
        ASSERT_NO_FATAL_FAILURE(bring_up_overlay(c.with_page));
        if (c.right_click) {
            click(100, 100, 3);
        } else {
            press_key(XK_Escape);
        }
        ASSERT_TRUE(pump_until([&] { return !events.empty(); }));
        EXPECT_EQ(events.front().kind, RunEventKind::OverlayDismissed);
        EXPECT_EQ(events.front().label, kOverlay);
        EXPECT_FALSE(*shell->window_visible(kOverlay));
        EXPECT_TRUE(input_free(input_));
        pump_for(std::chrono::milliseconds(100));
        EXPECT_EQ(run_script(kOverlay, "return seen.filter((s) => !s.startsWith('up'))"), "[]");
    }
}

// A page whose web process ends, or that stops answering while its overlay holds the input, lets
// the input go within three seconds; the program is told and the page comes back, so the next
// overlay works as before.
TEST_F(OverlayTest, ALostOrStuckPageLetsTheInputGoAndIsLoadedAgain) {
    struct Case {
        const char* name;
        bool with_page;
        bool stuck;
    };
    const Case cases[] = {
        {"a page ended behind the picture", false, false},
        {"a page ended on screen", true, false},
        {"a page stuck in a script", true, true},
    };
    auto& events = record_run_events();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        ASSERT_NO_FATAL_FAILURE(bring_up_overlay(c.with_page));
        WebKitWebView* view = shell->web_view(kOverlay);
        if (c.stuck) {
            webkit_web_view_evaluate_javascript(view, "for (;;) {}", -1, nullptr, nullptr, nullptr,
                                                nullptr, nullptr);
        } else {
            webkit_web_view_terminate_web_process(view);
        }
        // Within three seconds, not counting the time the machine had no CPU to spare.
        const UnstarvedStopwatch since;
        ASSERT_TRUE(
            pump_until([&] { return !events.empty() || since.passed(std::chrono::seconds(3)); }));
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front().kind, RunEventKind::PageLost);
        EXPECT_EQ(events.front().label, kOverlay);
        EXPECT_EQ(events.front().reason, "its web process was ended by the program");
        EXPECT_FALSE(*shell->window_visible(kOverlay));
        EXPECT_TRUE(input_free(input_));

        ASSERT_TRUE(pump_until([&] { return run_script(kOverlay, "return seen") == "[]"; }))
            << "the page never came back";
        ASSERT_NO_FATAL_FAILURE(bring_up_overlay(true));
        press_key(XK_d);
        EXPECT_TRUE(
            pump_until([&] { return run_script(kOverlay, "return seen") == R"(["key d"])"; }));
        ASSERT_TRUE(shell->hide_window(kOverlay));
    }
}

// Another window asked to come up while an overlay is up waits for the overlay to go, so that
// nothing covers it or takes its keys; hidden again meanwhile, it stays hidden.
TEST_F(OverlayTest, OtherWindowsComeUpOnlyOnceTheOverlayIsGone) {
    ASSERT_NO_FATAL_FAILURE(bring_up_overlay(true));
    ASSERT_TRUE(shell->show_window(kMain));
    ASSERT_TRUE(shell->unminimize_window(kMain));
    ASSERT_TRUE(shell->focus_window(kMain));
    pump_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(*shell->window_visible(kMain));
    press_key(XK_e);
    EXPECT_TRUE(pump_until([&] { return run_script(kOverlay, "return seen") == R"(["key e"])"; }));
    ASSERT_TRUE(shell->hide_window(kOverlay));
    EXPECT_TRUE(pump_until([&] { return *shell->window_visible(kMain); }));

    ASSERT_TRUE(shell->hide_window(kMain));
    ASSERT_NO_FATAL_FAILURE(bring_up_overlay(true));
    ASSERT_TRUE(shell->show_window(kMain));
    ASSERT_TRUE(shell->hide_window(kMain));
    ASSERT_TRUE(shell->hide_window(kOverlay));
    pump_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(*shell->window_visible(kMain));
}

// The keys go to the overlay even when another window of the program has the focus, and the
// focus stays with that window: it has it again once the overlay is gone.
TEST_F(OverlayTest, KeysGoToTheOverlayWhileTheFocusStaysWhereItWas) {
    ASSERT_TRUE(shell->show_window(kMain));
    GdkWindow* main_window = gtk_widget_get_window(shell->gtk_window(kMain));
    ASSERT_TRUE(main_window);
    const ::Window main_id = GDK_WINDOW_XID(main_window);
    ASSERT_TRUE(pump_until([&] {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(input_, main_id, &attributes) &&
               attributes.map_state == IsViewable;
    }));
    XSetInputFocus(input_, main_id, RevertToParent, CurrentTime);
    XSync(input_, False);
    const auto focused = [&] {
        ::Window focus = 0;
        int revert = 0;
        XGetInputFocus(input_, &focus, &revert);
        return focus == main_id;
    };
    ASSERT_TRUE(pump_until(focused));

    ASSERT_NO_FATAL_FAILURE(bring_up_overlay(true));
    press_key(XK_f);
    EXPECT_TRUE(pump_until([&] { return run_script(kOverlay, "return seen") == R"(["key f"])"; }));
    pump_for(std::chrono::milliseconds(100));
    EXPECT_EQ(run_script(kMain, "return seen"), "[]");
    EXPECT_TRUE(focused());
    ASSERT_TRUE(shell->hide_window(kOverlay));
    EXPECT_TRUE(focused());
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
