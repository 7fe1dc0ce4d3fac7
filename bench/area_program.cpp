// The area capture in the real program, as a user meets it: on an X server of its own showing a
// desktop-like picture, the area shortcut's key event (XTest) to the overlay shown with the
// frozen picture, and the mouse button's release to the PNG on disk, at 1920x1080 and
// 3840x2160, the median over several captures. The overlay's show and the saved file are
// timed by the program's own log (milliseconds), the frozen picture's appearance by watching
// the screen; the baseline, measured in the same run, is this process grabbing the same
// screen and encoding it as PNG — the work no area capture can skip.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../tests/integration/app/program_home.h"
#include "../tests/integration/capture/private_x_server.h"
#include "../tests/integration/services/child_process.h"
#include "capture/png.h"
#include "capture/screen.h"
#include "platform/x11/screen_grab.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;
using kestrova::test::ChildProcess;
using kestrova::test::PrivateXServer;

constexpr int kRounds = 9;
constexpr char kOverlayShown[] = "Region selector overlay shown after frozen preview loaded";
constexpr char kSaved[] = "[save] write ok";  // the PNG is in the save folder

// A desktop: a wallpaper, a few windows with title bars and lines of "text".
void paint_desktop(Display* display, int width, int height) {
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    const Pixmap picture = XCreatePixmap(display, root, width, height, 24);
    const GC gc = XCreateGC(display, picture, 0, nullptr);
    const auto fill = [&](unsigned long colour, int x, int y, int w, int h) {
        XSetForeground(display, gc, colour);
        XFillRectangle(display, picture, gc, x, y, w, h);
    };
    for (int band = 0; band < height; band += 8) {
        fill(0x203a5c + ((band / 8) % 32) * 0x010101, 0, band, width, 8);
    }
    for (int i = 0; i < 4; ++i) {
        const int x = width / 12 + i * width / 5;
        const int y = height / 10 + i * height / 9;
        const int w = width / 2;
        const int h = height / 2;
        fill(0xf4f4f4, x, y, w, h);
        fill(0x3060a0 + i * 0x101000, x, y, w, 28);
        for (int line = 0; line * 18 + 48 < h; ++line) {
            for (int word = 0; word * 70 + 20 < w - 40; ++word) {
                const int length = 20 + (line * 7 + word * 13) % 45;
                fill(0x202020 + (word % 3) * 0x202020, x + 20 + word * 70, y + 44 + line * 18,
                     length, 9);
            }
        }
    }
    XSetWindowBackgroundPixmap(display, root, picture);
    XClearWindow(display, root);
    XFreeGC(display, gc);
    XFreePixmap(display, picture);
    XSync(display, False);
}

std::string read_log(const fs::path& log) {
    std::ifstream in(log, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The time stamps of the log lines holding `text`; the program logs in UTC here.
std::vector<Clock::time_point> stamps_of(const std::string& log, const std::string& text) {
    std::vector<Clock::time_point> stamps;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
        const size_t line = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
        std::tm fields{};
        int millis = 0;
        if (sscanf(log.c_str() + line, "%d-%d-%d %d:%d:%d.%d", &fields.tm_year, &fields.tm_mon,
                   &fields.tm_mday, &fields.tm_hour, &fields.tm_min, &fields.tm_sec,
                   &millis) == 7) {
            fields.tm_year -= 1900;
            fields.tm_mon -= 1;
            stamps.push_back(Clock::from_time_t(timegm(&fields)) +
                             std::chrono::milliseconds(millis));
        }
    }
    return stamps;
}

// Waits for the `count`-th line holding `text`, up to 30 s; its time stamp.
std::optional<Clock::time_point> wait_for_line(const fs::path& log, const std::string& text,
                                               size_t count) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < limit) {
        const auto stamps = stamps_of(read_log(log), text);
        if (stamps.size() >= count) {
            return stamps[count - 1];
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::nullopt;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double milliseconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// This process's own grab of the whole screen and its PNG, the median over the rounds.
double grab_and_png_ms(const std::string& display_name, uint32_t width, uint32_t height) {
    const auto grabber = kestrova::make_x11_screen_grabber(display_name);
    std::vector<double> times;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        auto grabbed = kestrova::capture_monitor_gdi(*grabber, {{0, 0}, {width, height}});
        if (!grabbed) {
            return 0;
        }
        auto png = kestrova::encode_png(grabbed->first, kestrova::CompressionChoice::Default);
        benchmark::DoNotOptimize(png);
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    return median(times);
}

class RunningProgram {
  public:
    explicit RunningProgram(const std::string& display_name) {
        home_.write_settings(kestrova::test::kSaveLocallySettings);
        process_ = std::make_unique<ChildProcess>(home_.command(display_name, {"TZ=UTC"}));
    }
    ~RunningProgram() {
        process_->send_signal(SIGTERM);
        process_->wait();
    }

    bool ready() const { return wait_for_line(log(), "INFO [catalog] ", 1).has_value(); }
    fs::path log() const { return home_.log_file(); }

  private:
    kestrova::test::ProgramHome home_;
    std::unique_ptr<ChildProcess> process_;
};

// The main window out of the way, as when the program sits in the tray.
void unmap_main_window(const std::string& display_name) {
    ChildProcess xdotool({"/usr/bin/env", "DISPLAY=" + display_name, "xdotool", "search",
                          "--onlyvisible", "--name", "^Kestrova$", "windowunmap", "--sync", "%@"});
    xdotool.wait();
}

struct Round {
    double overlay_ms = 0;
    double picture_ms = 0;
    double saved_ms = 0;
};

// The wallpaper's colour at the top-left corner (see paint_desktop) under the overlay's dim
// layer, black at alpha 0x61.
constexpr unsigned long kDimmedCorner =
    ((0x20 * 158 / 255) << 16) | ((0x3a * 158 / 255) << 8) | (0x5c * 158 / 255);

bool near_colour(unsigned long found, unsigned long wanted) {
    for (int shift : {16, 8, 0}) {
        if (std::abs(int((found >> shift) & 0xff) - int((wanted >> shift) & 0xff)) > 3) {
            return false;
        }
    }
    return true;
}

// Watches the screen's top-left pixel until the overlay shows the frozen picture there, up to
// 30 s; when it did.
std::optional<Clock::time_point> wait_for_frozen_picture(Display* display) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < limit) {
        XImage* image =
            XGetImage(display, DefaultRootWindow(display), 4, 4, 1, 1, AllPlanes, ZPixmap);
        const auto seen = Clock::now();
        const bool shown = image && near_colour(XGetPixel(image, 0, 0), kDimmedCorner);
        if (image) {
            XDestroyImage(image);
        }
        if (shown) {
            return seen;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::nullopt;
}

// One area capture: the shortcut, then a drag of 200 x 150 pixels once the overlay shows.
std::optional<Round> capture_area(Display* display, const fs::path& log, size_t number) {
    const KeyCode print = XKeysymToKeycode(display, XK_Print);
    const auto pressed = Clock::now();
    XTestFakeKeyEvent(display, print, True, 0);
    XTestFakeKeyEvent(display, print, False, 0);
    XFlush(display);
    const auto pictured = wait_for_frozen_picture(display);
    const auto shown = wait_for_line(log, kOverlayShown, number);
    if (!pictured || !shown) {
        return std::nullopt;
    }
    XTestFakeMotionEvent(display, -1, 100, 100, 0);
    XTestFakeButtonEvent(display, 1, True, 0);
    XTestFakeMotionEvent(display, -1, 200, 175, 0);
    XTestFakeMotionEvent(display, -1, 300, 250, 0);
    XSync(display, False);
    const auto released = Clock::now();
    XTestFakeButtonEvent(display, 1, False, 0);
    XFlush(display);
    const auto saved = wait_for_line(log, kSaved, number);
    if (!saved) {
        return std::nullopt;
    }
    return Round{milliseconds_between(pressed, *shown), milliseconds_between(pressed, *pictured),
                 milliseconds_between(released, *saved)};
}

void BM_AreaCaptureInTheProgram(benchmark::State& state) {
    const auto width = static_cast<uint32_t>(state.range(0));
    const auto height = static_cast<uint32_t>(state.range(1));
    PrivateXServer server(std::to_string(width) + "x" + std::to_string(height) + "x24");
    Display* display = server.started() ? XOpenDisplay(server.display_name().c_str()) : nullptr;
    if (!display) {
        state.SkipWithError("no X server of its own");
        return;
    }
    paint_desktop(display, static_cast<int>(width), static_cast<int>(height));
    const double baseline = grab_and_png_ms(server.display_name(), width, height);
    std::vector<double> overlay;
    std::vector<double> picture;
    std::vector<double> saved;
    {
        RunningProgram program(server.display_name());
        if (!program.ready()) {
            state.SkipWithError("the program did not start");
        } else {
            unmap_main_window(server.display_name());
            size_t number = 0;
            for (auto _ : state) {
                // The first capture warms the overlay's page up; it is not counted.
                for (int round = 0; round <= kRounds; ++round) {
                    auto measured = capture_area(display, program.log(), ++number);
                    if (!measured) {
                        state.SkipWithError("an area capture did not finish");
                        break;
                    }
                    if (round > 0) {
                        overlay.push_back(measured->overlay_ms);
                        picture.push_back(measured->picture_ms);
                        saved.push_back(measured->saved_ms);
                    }
                    // Lets the finished session release the overlay before the next shortcut.
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                }
            }
        }
    }
    XCloseDisplay(display);
    if (overlay.empty() || baseline <= 0) {
        return;
    }
    state.counters["overlay_ms"] = median(overlay);
    state.counters["picture_ms"] = median(picture);
    state.counters["saved_ms"] = median(saved);
    state.counters["grab_png_ms"] = baseline;
    state.counters["x_overlay"] = median(overlay) / baseline;
    state.counters["x_picture"] = median(picture) / baseline;
    state.counters["x_saved"] = median(saved) / baseline;
}

BENCHMARK(BM_AreaCaptureInTheProgram)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
