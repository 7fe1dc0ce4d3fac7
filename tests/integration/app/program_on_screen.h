#pragma once
// What the tests of the real program share: a temp home with the XDG folders the program uses,
// an X server of the test's own with a known pattern on its root window, the program's log,
// xdotool on that server, and polling waits.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../capture/private_x_server.h"
#include "program_home.h"
#include "screen/screen_types.h"

// Xlib's Display and Window without its macros (None, Status), which clash with other headers.
typedef struct _XDisplay Display;
typedef unsigned long XWindowId;
typedef unsigned long XPixmapId;

namespace kestrova::test {

// The line the program logs each time an area session's overlay is shown over its frozen screen.
inline constexpr const char* kOverlayShown =
    "Region selector overlay shown after frozen preview loaded";

bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(60));

// The pattern painted on the root window: every pixel's colour names its position.
uint32_t pattern_pixel(int x, int y);  // 0xRRGGBB
void paint_root_pattern(Display* display, int width, int height);
// A pixmap of the default depth showing the pattern from screen (`from_x`, `from_y`) on; the
// caller frees it with XFreePixmap.
XPixmapId pattern_pixmap(Display* display, int width, int height, int from_x, int from_y);
// How many pixels of `image` differ from the pattern's pixels starting at screen (`x`, `y`).
size_t pattern_mismatches(const CapturedFrame& image, int x, int y);

struct MappedWindow {
    XWindowId id = 0;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    bool viewable = false;
};

// The top-level windows with this exact title, bottom first; under a window manager, inside
// their frames.
std::vector<MappedWindow> find_top_levels(Display* display, const std::string& title);
// The largest of `windows`, the first of equals; none when there are none.
std::optional<MappedWindow> largest_window(const std::vector<MappedWindow>& windows);
// The top-level window with this exact title; the largest when several carry it (GTK's client
// leader, 10 × 10 and never mapped, carries the title too).
std::optional<MappedWindow> find_top_level(Display* display, const std::string& title);

// Whether some client holds the whole keyboard (a test grab that succeeds is let go again).
bool keyboard_taken(Display* display);

// What a window manager sends when the user clicks a window's close button.
void request_close(Display* display, XWindowId window);

// The real program on a private X server of `screen` ("WxHxD") with the pattern on its root.
class ProgramOnScreen : public ::testing::Test {
  protected:
    explicit ProgramOnScreen(const std::string& screen = "1280x720x24");
    void SetUp() override;
    void TearDown() override;

    void write_settings(const std::string& json) const { program.write_settings(json); }
    std::vector<std::string> command(const std::vector<std::string>& extra_env = {}) const {
        return program.command(server.display_name(), extra_env);
    }
    std::string log_text() const { return program.log_text(); }
    bool logged(const std::string& text) const;
    size_t times_logged(const std::string& text) const;
    // Waits for `text` in the log, up to a minute.
    bool wait_for_log(const std::string& text) const;
    // The program's main window once it is on screen; none when it did not show within a minute.
    std::optional<MappedWindow> shown_main_window() const;
    // Runs xdotool on the test's server; false when it failed.
    bool xdotool(const std::string& arguments) const;
    // Keeps a picture of the whole screen as "<name>.png" among the test artifacts.
    void keep_screenshot(const std::string& name) const;
    // The files in a folder, sorted by name; none when it does not exist.
    static std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder);

    int screen_width = 0;
    int screen_height = 0;
    PrivateXServer server;
    ProgramHome program;
    Display* display = nullptr;
};

}  // namespace kestrova::test
