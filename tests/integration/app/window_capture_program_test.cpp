// The window shortcut of the real program on an X server of the test's own. No window manager
// runs there, so the test plays its part: it maps client windows of its own and names the active
// one in `_NET_ACTIVE_WINDOW` on the root, which is what the program reads.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../capture/xclip.h"
#include "../services/child_process.h"
#include "capture/session.h"
#include "png/png.h"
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
// it; black until painted. A `parent` other than the root plays a window manager's frame.
class ClientWindow {
  public:
    ClientWindow(Display* display, int x, int y, int width, int height, XWindowId parent = 0)
        : display_(display), width_(width), height_(height) {
        XSetWindowAttributes attributes{};
        attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
        id_ = XCreateWindow(display, parent ? parent : DefaultRootWindow(display), x, y, width,
                            height, 0, CopyFromParent, InputOutput, CopyFromParent, CWBackPixel,
                            &attributes);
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
    // Frame extents (left, right, top, bottom) in `property`: "_NET_FRAME_EXTENTS" as a window
    // manager sets them around a framed client, "_GTK_FRAME_EXTENTS" as a client drawing its own
    // shadow sets them inside its window; empty removes the property.
    void frame_extents(const char* property, std::vector<long> extents) const {
        if (extents.empty()) {
            XDeleteProperty(display_, id_, atom(property));
        } else {
            XChangeProperty(display_, id_, atom(property), XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(extents.data()),
                            static_cast<int>(extents.size()));
        }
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
        write_settings(test::kSaveLocallySettings);
    }

    // What a window manager announces as the window in front.
    void make_active(XWindowId window) const {
        const long id = static_cast<long>(window);
        XChangeProperty(display, DefaultRootWindow(display),
                        XInternAtom(display, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&id), 1);
        XSync(display, False);
    }
    std::vector<fs::path> saved_pictures() const { return files_in(program.pictures_folder()); }
    std::string catalog() const { return test::read_file(program.data_folder() / "captures.json"); }
};

// Every refusal is logged with its name, like a window too large to hold, and saves nothing; the
// window in front afterwards is saved with exactly its own pixels, at its own size, as a window
// capture in the catalog, once for every press, even for two presses at once.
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

    // Pressed twice at once: two captures side by side, each kept under its own name.
    ASSERT_TRUE(xdotool("key alt+Print alt+Print"));
    ASSERT_TRUE(wait_until([&] {
        return times_logged("[window-capture] completed_ms=") == 3 && saved_pictures().size() == 3;
    })) << log_text();
    for (const fs::path& saved : saved_pictures()) {
        SCOPED_TRACE(saved.string());
        const auto again = decode_png_file(saved, 1 << 24);
        ASSERT_TRUE(again);
        EXPECT_EQ(test::pattern_mismatches(*again, kShownFromX, kShownFromY), 0u);
    }
    ASSERT_TRUE(wait_until([&] { return times_logged("INFO [catalog] indexed ") == 3; }));
    const std::string all_entries = catalog();
    size_t window_records = 0;
    for (auto at = all_entries.find("\"source\": \"window\""); at != std::string::npos;
         at = all_entries.find("\"source\": \"window\"", at + 1)) {
        ++window_records;
    }
    EXPECT_EQ(window_records, 3u) << all_entries;

    running.send_signal(SIGTERM);
    EXPECT_TRUE(running.wait().has_value());
}

// How many pixels of `image` outside `inner` are not opaque black.
size_t lit_pixels_outside(const CapturedFrame& image, const PhysicalRect& inner) {
    size_t lit = 0;
    for (uint32_t row = 0; row < image.height; ++row) {
        for (uint32_t column = 0; column < image.width; ++column) {
            const bool inside = int64_t{column} >= inner.origin.x &&
                                int64_t{column} < inner.origin.x + int64_t{inner.size.width} &&
                                int64_t{row} >= inner.origin.y &&
                                int64_t{row} < inner.origin.y + int64_t{inner.size.height};
            const uint8_t* p = &image.rgba[(size_t(row) * image.width + column) * 4];
            if (!inside && (p[0] || p[1] || p[2] || p[3] != 255)) {
                ++lit;
            }
        }
    }
    return lit;
}

// How many pixels of `image` inside `inner` differ from the pattern from screen (`x`, `y`) on.
size_t pattern_mismatches_inside(const CapturedFrame& image, const PhysicalRect& inner, int x,
                                 int y) {
    const auto part = crop_frozen_frame(image, inner, {0, 0});
    return part ? test::pattern_mismatches(*part, x, y) : inner.size.width * inner.size.height;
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
    const PhysicalRect on_screen{{0, 0}, {180, 120}};
    EXPECT_EQ(pattern_mismatches_inside(*picture, on_screen, kShownFromX, kShownFromY), 0u);
    EXPECT_EQ(lit_pixels_outside(*picture, on_screen), 0u);

    running.send_signal(SIGTERM);
    EXPECT_TRUE(running.wait().has_value());
}

// A frame around the window, drawn by a window manager or by the client, is taken as the
// window's bounds.
TEST_F(WindowCaptureProgram, TheWindowIsGrabbedWithItsVisibleFrame) {
    test::ChildProcess running(command());
    ASSERT_TRUE(running.started());
    ASSERT_TRUE(wait_for_log("INFO [catalog] ")) << log_text();
    ASSERT_TRUE(shown_main_window()) << log_text();
    const auto capture_active = [&](XWindowId window, size_t captures) {
        make_active(window);
        EXPECT_TRUE(xdotool("key alt+Print"));
        EXPECT_TRUE(wait_until([&] {
            return times_logged("[window-capture] completed_ms=") == captures &&
                   saved_pictures().size() == captures;
        })) << log_text();
        const auto pictures = saved_pictures();
        return pictures.size() == captures ? decode_png_file(pictures.back(), 1 << 24)
                                           : unexpected(std::string("no picture"));
    };
    // The client in a frame 10 pixels wide left and right, 20 above and 10 below.
    const ClientWindow frame(display, 500, 300, 340, 230);
    const ClientWindow framed(display, 10, 20, 320, 200, frame.id());
    framed.paint(kShownFromX, kShownFromY);
    framed.map();
    frame.map();
    const PhysicalRect client_in_frame{{10, 20}, {320, 200}};
    struct Framing {
        std::vector<long> net_frame_extents;
        const char* logged;
    };
    const Framing framings[] = {
        {{10, 10, 20, 10}, "bounds=(500,300,340,230) source=DWM"},
        {{}, "bounds=(500,300,340,230) source=GetWindowRect"},  // the frame's own geometry
    };
    size_t captures = 0;
    for (const Framing& framing : framings) {
        SCOPED_TRACE(framing.logged);
        framed.frame_extents("_NET_FRAME_EXTENTS", framing.net_frame_extents);
        const auto picture = capture_active(framed.id(), ++captures);
        ASSERT_TRUE(picture) << picture.error();
        EXPECT_TRUE(logged(framing.logged)) << log_text();
        ASSERT_EQ(picture->width, 340u);
        ASSERT_EQ(picture->height, 230u);
        EXPECT_EQ(pattern_mismatches_inside(*picture, client_in_frame, kShownFromX, kShownFromY),
                  0u);
        EXPECT_EQ(lit_pixels_outside(*picture, client_in_frame), 0u);
    }

    // A client that draws its own shadow: the visible part lies inside its window.
    const ClientWindow shadowed(display, 100, 100, 340, 230);
    shadowed.paint(kShownFromX - 10, kShownFromY - 20);
    shadowed.frame_extents("_GTK_FRAME_EXTENTS", {10, 10, 20, 10});
    shadowed.map();
    const auto picture = capture_active(shadowed.id(), ++captures);
    ASSERT_TRUE(picture) << picture.error();
    EXPECT_TRUE(logged("bounds=(110,120,320,200) source=DWM")) << log_text();
    ASSERT_EQ(picture->width, 320u);
    ASSERT_EQ(picture->height, 200u);
    EXPECT_EQ(test::pattern_mismatches(*picture, kShownFromX, kShownFromY), 0u);

    running.send_signal(SIGTERM);
    EXPECT_TRUE(running.wait().has_value());
}

// Copied instead of saved: other programs read the window's pixels from the clipboard.
TEST_F(WindowCaptureProgram, AWindowCopiedToTheClipboardIsReadBackByOthers) {
    write_settings(R"({"afterCaptureAction": "copy-image-to-clipboard",
                       "selectionConfirmationMode": "immediate", "locale": "en"})");
    test::ChildProcess running(command());
    ASSERT_TRUE(running.started());
    ASSERT_TRUE(wait_for_log("INFO [catalog] ")) << log_text();
    ASSERT_TRUE(shown_main_window()) << log_text();
    const ClientWindow chart(display, kWindowX, kWindowY, kWindowWidth, kWindowHeight);
    chart.paint(kShownFromX, kShownFromY);
    chart.map();
    make_active(chart.id());

    ASSERT_TRUE(xdotool("key alt+Print"));
    ASSERT_TRUE(wait_for_log("[window-capture] copied to clipboard")) << log_text();
    const std::string png = test::xclip_output(server.display_name(), "image/png");
    const auto copied =
        decode_png(std::span(reinterpret_cast<const uint8_t*>(png.data()), png.size()), 1 << 24);
    ASSERT_TRUE(copied.has_value()) << copied.error();
    ASSERT_EQ(copied->width, unsigned(kWindowWidth));
    ASSERT_EQ(copied->height, unsigned(kWindowHeight));
    EXPECT_EQ(test::pattern_mismatches(*copied, kShownFromX, kShownFromY), 0u);
    EXPECT_TRUE(saved_pictures().empty());
    // A window capture never brings the main window back.
    EXPECT_EQ(times_logged("Showing and focusing main window"), 1u) << log_text();

    running.send_signal(SIGTERM);
    EXPECT_TRUE(running.wait().has_value());
}

}  // namespace
}  // namespace kestrova
