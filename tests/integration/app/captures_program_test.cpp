// The real program on an X server of the test's own, in a temp home, driven from the keyboard
// and mouse as a user drives it: the screen shortcut and an area capture with the mouse, both
// saved into the save folder and entered in the catalog.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "../capture/private_x_server.h"
#include "../services/child_process.h"
#include "capture/png.h"
#include "program_home.h"

// Last: Xlib defines macros (None, Status) that clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::wait_until;

// The pattern painted on the root window: every pixel names its position.
uint8_t pattern_red(int x, int y) {
    return static_cast<uint8_t>(x * 3 + y);
}
uint8_t pattern_green(int x, int y) {
    return static_cast<uint8_t>(y * 5 + x / 7);
}
uint8_t pattern_blue(int x, int y) {
    return static_cast<uint8_t>((x ^ y) & 0xff);
}

void paint_root_pattern(Display* display, int width, int height) {
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    XImage* image = XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0, nullptr,
                                 width, height, 32, 0);
    image->data = static_cast<char*>(std::malloc(size_t(image->bytes_per_line) * height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            XPutPixel(image, x, y,
                      (pattern_red(x, y) << 16) | (pattern_green(x, y) << 8) | pattern_blue(x, y));
        }
    }
    const Pixmap pixmap = XCreatePixmap(display, root, width, height, 24);
    const GC gc = XCreateGC(display, pixmap, 0, nullptr);
    XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, width, height);
    XSetWindowBackgroundPixmap(display, root, pixmap);
    XClearWindow(display, root);
    XFreeGC(display, gc);
    XDestroyImage(image);
    XSync(display, False);
}

class CapturesProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server.started());
        test::write_file(program.data_folder() / "settings.json",
                         R"({"afterCaptureAction": "save-locally",
                             "selectionConfirmationMode": "immediate", "locale": "en"})");
        display = XOpenDisplay(server.display_name().c_str());
        ASSERT_NE(display, nullptr);
        paint_root_pattern(display, 1280, 720);
    }
    void TearDown() override {
        if (display)
            XCloseDisplay(display);
    }

    std::vector<std::string> command() const { return program.command(server.display_name()); }
    std::string log_text() const { return program.log_text(); }
    bool logged(const std::string& text) const {
        return log_text().find(text) != std::string::npos;
    }
    size_t times_logged(const std::string& text) const {
        const std::string log = log_text();
        size_t count = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++count;
        return count;
    }
    void xdotool(const std::string& arguments) const {
        const std::string line = "DISPLAY=" + server.display_name() + " xdotool " + arguments;
        ASSERT_EQ(std::system(line.c_str()), 0) << line;
    }
    std::vector<fs::path> saved_pictures() const {
        std::vector<fs::path> files;
        const fs::path folder = program.home / "Pictures" / "Kestrova";
        if (fs::exists(folder)) {
            for (const auto& entry : fs::directory_iterator(folder))
                files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        return files;
    }

    test::PrivateXServer server{"1280x720x24"};
    test::ProgramHome program;
    Display* display = nullptr;
};

TEST_F(CapturesProgram, TheScreenShortcutAndAnAreaDrawnWithTheMouseAreSaved) {
    test::ChildProcess running(command());
    ASSERT_TRUE(running.started());
    ASSERT_TRUE(wait_until([&] { return logged("INFO [catalog] "); })) << log_text();

    xdotool("key ctrl+Print");
    ASSERT_TRUE(wait_until([&] { return saved_pictures().size() == 1; })) << log_text();
    ASSERT_TRUE(wait_until([&] { return logged("[screen-capture] saved locally: "); }));
    const auto screen = decode_png_file(saved_pictures()[0], 1 << 24);
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->width, 1280u);
    EXPECT_EQ(screen->height, 720u);

    // Out of the way, so that the frozen screen shows the pattern everywhere.
    xdotool("search --onlyvisible --name '^Kestrova$' windowunmap --sync %@");
    xdotool("key Print");
    ASSERT_TRUE(wait_until([&] {
        return logged("Region selector overlay shown after frozen preview loaded");
    })) << log_text();
    xdotool("mousemove 100 60 mousedown 1 mousemove 200 120 mousemove 300 210 mouseup 1");
    ASSERT_TRUE(wait_until([&] { return logged("[region-capture] saved locally: "); }))
        << log_text();
    ASSERT_EQ(saved_pictures().size(), 2u);
    const auto area = decode_png_file(saved_pictures()[1], 1 << 24);
    ASSERT_TRUE(area);
    ASSERT_EQ(area->width, 200u);
    ASSERT_EQ(area->height, 150u);
    size_t differing = 0;
    for (uint32_t y = 0; y < area->height; ++y) {
        for (uint32_t x = 0; x < area->width; ++x) {
            const int sx = 100 + static_cast<int>(x), sy = 60 + static_cast<int>(y);
            const uint8_t* p = &area->rgba[(size_t(y) * area->width + x) * 4];
            if (p[0] != pattern_red(sx, sy) || p[1] != pattern_green(sx, sy) ||
                p[2] != pattern_blue(sx, sy) || p[3] != 255) {
                ++differing;
            }
        }
    }
    EXPECT_EQ(differing, 0u);
    const std::string catalog = test::read_file(program.data_folder() / "captures.json");
    EXPECT_NE(catalog.find("\"source\": \"screen\""), std::string::npos);
    EXPECT_NE(catalog.find("\"source\": \"region\""), std::string::npos);
    EXPECT_EQ(times_logged("Dispatching capture action: "), 2u);

    running.send_signal(SIGTERM);
    EXPECT_TRUE(running.wait().has_value());
}

}  // namespace
}  // namespace kestrova
