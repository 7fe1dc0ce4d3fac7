// The window shortcut of the real program on an X server of the test's own. No window manager
// runs there, so the test plays its part: it maps client windows of its own and names the active
// one in `_NET_ACTIVE_WINDOW` on the root, which is what the program reads.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "../services/child_process.h"
#include "capture/png.h"
#include "capture/session.h"
#include "program_on_screen.h"

// Last: Xlib defines macros (None, Status) that clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::wait_until;

// Where the test's window stands, and which part of the pattern it shows: a part far from the
// one beneath it, so that a grab in the wrong place cannot pass.
constexpr int kWindowX = 150, kWindowY = 90, kWindowWidth = 320, kWindowHeight = 200;
constexpr int kShownFromX = 600, kShownFromY = 400;

// A client window of the test's own, owned by the test's process as a window manager would see
// it; black until painted.
class ClientWindow {
  public:
    ClientWindow(Display* display, int x, int y, int width, int height)
        : display_(display), width_(width), height_(height) {
        XSetWindowAttributes attributes{};
        attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
        id_ = XCreateWindow(display, DefaultRootWindow(display), x, y, width, height, 0,
                            CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &attributes);
        const long pid = getpid();
        XChangeProperty(display, id_, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
        XSync(display, False);
    }
    ~ClientWindow() {
        XDestroyWindow(display_, id_);
        XSync(display_, False);
    }
    ClientWindow(const ClientWindow&) = delete;
    ClientWindow& operator=(const ClientWindow&) = delete;

    XWindowId id() const { return id_; }
    // The EWMH title, UTF-8.
    void name(const std::string& utf8) const {
        XChangeProperty(display_, id_, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(utf8.data()),
                        static_cast<int>(utf8.size()));
        XSync(display_, False);
    }
    // The older ICCCM title, Latin-1 text of type STRING.
    void name_latin1(const char* latin1) const {
        XStoreName(display_, id_, latin1);
        XSync(display_, False);
    }
    // Shows the pattern from screen (`from_x`, `from_y`) on.
    void paint(int from_x, int from_y) const {
        const Pixmap picture = test::pattern_pixmap(display_, width_, height_, from_x, from_y);
        XSetWindowBackgroundPixmap(display_, id_, picture);
        XFreePixmap(display_, picture);
        XClearWindow(display_, id_);
        XSync(display_, False);
    }
    void map() const {
        XMapRaised(display_, id_);
        XSync(display_, False);
    }
    // ICCCM's WM_STATE as a window manager sets it for a minimised window.
    void mark_minimized() const {
        const long iconic[2] = {3, 0};
        XChangeProperty(display_, id_, atom("WM_STATE"), atom("WM_STATE"), 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(iconic), 2);
        XSync(display_, False);
    }

  private:
    Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

    Display* display_;
    int width_, height_;
    Window id_ = 0;
};

class WindowCaptureProgram : public test::ProgramOnScreen {
  protected:
    void SetUp() override {
        ProgramOnScreen::SetUp();
        write_settings(R"({"afterCaptureAction": "save-locally",
                           "selectionConfirmationMode": "immediate", "locale": "en"})");
    }

    // What a window manager announces as the window in front.
    void make_active(XWindowId window) const {
        const long id = static_cast<long>(window);
        XChangeProperty(display, DefaultRootWindow(display),
                        XInternAtom(display, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&id), 1);
        XSync(display, False);
    }
    // The program's main window once it is on screen.
    std::optional<test::MappedWindow> shown_main_window() const {
        std::optional<test::MappedWindow> main_window;
        wait_until([&] {
            main_window = test::find_top_level(display, "Kestrova");
            return main_window && main_window->viewable;
        });
        return main_window && main_window->viewable ? main_window : std::nullopt;
    }
    std::vector<fs::path> saved_pictures() const { return files_in(program.pictures_folder()); }
    std::string catalog() const { return test::read_file(program.data_folder() / "captures.json"); }
};

// Every refusal is logged with its name, like a window too large to hold, and saves nothing; the
// window in front afterwards is saved with exactly its own pixels, at its own size, as a window
// capture in the catalog.
TEST_F(WindowCaptureProgram, RefusesWhatItMustNotTakeAndSavesTheWindowInFront) {
    test::ChildProcess running(command());
    ASSERT_TRUE(running.started());
    ASSERT_TRUE(wait_for_log("INFO [catalog] ")) << log_text();
    const auto main_window = shown_main_window();
    ASSERT_TRUE(main_window) << log_text();

    ClientWindow chart(display, kWindowX, kWindowY, kWindowWidth, kWindowHeight);
    chart.paint(kShownFromX, kShownFromY);
    chart.name_latin1("Chart window");  // EWMH's title comes first
    chart.name("Chart — übersicht");
    const ClientWindow minimized(display, 700, 300, 100, 80);
    minimized.mark_minimized();
    XWindowId gone = 0;
    {
        const ClientWindow closed(display, 700, 300, 100, 80);
        gone = closed.id();
    }
    {
        // As large as X allows: far more pixels than a capture may hold.
        const ClientWindow huge(display, 0, 0, 32767, 32767);
        huge.map();
        struct Refusal {
            XWindowId active;
            const char* logged;
        };
        const Refusal refusals[] = {
            {0, "NoForegroundWindow"},
            {gone, "InvalidWindow"},
            {chart.id(), "WindowHidden"},  // not mapped yet
            {minimized.id(), "WindowMinimized"},
            {main_window->id, "ForegroundIsKestrova"},
            {huge.id(), "native capture failed: capture area is too large: 32767x32767"},
        };
        for (const Refusal& refusal : refusals) {
            SCOPED_TRACE(refusal.logged);
            make_active(refusal.active);
            ASSERT_TRUE(xdotool("key alt+Print"));
            EXPECT_TRUE(wait_for_log(std::string("ERROR [window-capture] ") + refusal.logged))
                << log_text();
        }
    }

    chart.map();
    make_active(chart.id());
    ASSERT_TRUE(xdotool("key alt+Print"));
    ASSERT_TRUE(wait_for_log("[window-capture] completed_ms=")) << log_text();
    EXPECT_TRUE(logged("title=Chart — übersicht bounds=(150,90,320,200) source=GetWindowRect"))
        << log_text();
    EXPECT_TRUE(logged("[window-capture] dispatching capture of 'Chart — übersicht'"));
    EXPECT_EQ(times_logged("Dispatching capture action: CaptureWindow"), 7u);

    // The refusals saved nothing: the one picture is the window's.
    ASSERT_EQ(saved_pictures().size(), 1u) << log_text();
    const auto picture = decode_png_file(saved_pictures()[0], 1 << 24);
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->width, unsigned(kWindowWidth));
    ASSERT_EQ(picture->height, unsigned(kWindowHeight));
    EXPECT_EQ(test::pattern_mismatches(*picture, kShownFromX, kShownFromY), 0u);
    const std::string entries = catalog();
    EXPECT_NE(entries.find("\"source\": \"window\""), std::string::npos) << entries;
    EXPECT_NE(entries.find("\"title\": \"Chart — übersicht\""), std::string::npos) << entries;

    running.send_signal(SIGTERM);
    EXPECT_TRUE(running.wait().has_value());
}

// How many pixels of `image` outside its top-left `width` × `height` are not opaque black.
size_t lit_pixels_beyond(const CapturedFrame& image, uint32_t width, uint32_t height) {
    size_t lit = 0;
    for (uint32_t row = 0; row < image.height; ++row) {
        for (uint32_t column = 0; column < image.width; ++column) {
            const uint8_t* p = &image.rgba[(size_t(row) * image.width + column) * 4];
            if ((column >= width || row >= height) && (p[0] || p[1] || p[2] || p[3] != 255)) {
                ++lit;
            }
        }
    }
    return lit;
}

// The window's whole bounds are grabbed: what the screen has, and black where it ends. Its only
// title is the older Latin-1 one.
TEST_F(WindowCaptureProgram, AWindowPartlyOffTheScreenIsSavedAtItsFullSize) {
    test::ChildProcess running(command());
    ASSERT_TRUE(running.started());
    ASSERT_TRUE(wait_for_log("INFO [catalog] ")) << log_text();
    ASSERT_TRUE(shown_main_window()) << log_text();
    const ClientWindow edge(display, 1100, 600, 320, 200);
    edge.paint(kShownFromX, kShownFromY);
    edge.name_latin1("Caf\xe9 am Rand");
    edge.map();
    make_active(edge.id());

    ASSERT_TRUE(xdotool("key alt+Print"));
    ASSERT_TRUE(wait_for_log("[window-capture] completed_ms=")) << log_text();
    EXPECT_TRUE(logged("title=Café am Rand bounds=(1100,600,320,200) source=GetWindowRect"))
        << log_text();
    EXPECT_TRUE(
        logged("[window-capture] virtual_desktop=PhysicalRect { origin: PhysicalPoint { "
               "x: 0, y: 0 }, size: PhysicalSize { width: 1280, height: 720 } }"))
        << log_text();
    ASSERT_EQ(saved_pictures().size(), 1u) << log_text();
    const auto picture = decode_png_file(saved_pictures()[0], 1 << 24);
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->width, 320u);
    ASSERT_EQ(picture->height, 200u);
    const auto on_screen = crop_frozen_frame(*picture, {{0, 0}, {180, 120}}, {0, 0});
    ASSERT_TRUE(on_screen);
    EXPECT_EQ(test::pattern_mismatches(*on_screen, kShownFromX, kShownFromY), 0u);
    EXPECT_EQ(lit_pixels_beyond(*picture, 180, 120), 0u);

    running.send_signal(SIGTERM);
    EXPECT_TRUE(running.wait().has_value());
}

}  // namespace
}  // namespace kestrova
