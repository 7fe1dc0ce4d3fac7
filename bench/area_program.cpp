// The real program against the screenshot tools users compare it with, on an X server of its
// own showing the busy screen (support/busy_screen.h), 1920x1080, everything seen from outside
// the program:
// - area: the area shortcut's key event (XTest) to the overlay mapped with its frozen picture
//   drawn (the dimmed picture seen on the screen: "overlay_*"); then, after a person's quickest
//   reaction to it (kReaction), a drawn selection's release to the overlay gone from the screen
//   ("area_gone_*") and to its PNG complete in the save folder ("area_saved_*"); and the same
//   release for a selection drawn the instant the overlay shows ("area_at_once_saved_*": the
//   drag waits for the overlay's page to take over from the picture drawn before it);
// - screen: Ctrl+PrintScreen to the PNG complete in the save folder (inotify: the file closed
//   after writing or renamed into place), with pngCompression "fast" ("screen_fast_*") and
//   "balanced" ("screen_balanced_*");
// - peers: `scrot` and `maim` writing the whole screen to a file, from their start to their
//   exit, in the same run ("scrot_*", "maim_*"); and this process grabbing the screen and
//   encoding it at the Default level ("grab_png_ms").
// Each as median and 90th percentile over the rounds; the x_ ratios divide the program's
// median by scrot's.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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
#include "platform/x11/screen_grab.h"
#include "png/png.h"
#include "screen/screen.h"
#include "support/busy_screen.h"
#include "support/figures.h"
#include "support/main_window.h"
#include "support/overlay_on_screen.h"
#include "support/x_screen_picture.h"

namespace {

using kestrova::bench::median;
using kestrova::bench::p90;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kestrova::bench::Probe;
using kestrova::bench::probes_of;
using kestrova::bench::tap;
using kestrova::bench::wait_for_frozen_picture;
using kestrova::test::ChildProcess;
using kestrova::test::PrivateXServer;

constexpr int kRounds = 11;
// A person's quickest reaction to the overlay appearing before the drag begins.
constexpr std::chrono::milliseconds kReaction{250};
// How long the button stays down at the end of the drag before it is released.
constexpr std::chrono::milliseconds kHold{50};
constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;

double milliseconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// PNG files appearing complete in one folder: closed after writing, or renamed into place.
class FolderWatch {
  public:
    explicit FolderWatch(const fs::path& folder) {
        fs::create_directories(folder);
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        inotify_add_watch(fd_, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
    }
    ~FolderWatch() { close(fd_); }

    void forget_pending() {
        while (next_png(std::chrono::milliseconds(0))) {
        }
    }

    // When the next complete PNG showed, up to `limit`.
    std::optional<Clock::time_point> next_png(std::chrono::milliseconds limit) {
        const auto until = Clock::now() + limit;
        for (;;) {
            alignas(inotify_event) char buffer[4096];
            const ssize_t length = read(fd_, buffer, sizeof buffer);
            const auto seen = Clock::now();
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                const std::string name = event->len ? event->name : "";
                at += ssize_t(sizeof(inotify_event) + event->len);
                if (name.size() > 4 && name.ends_with(".png") && name.front() != '.') {
                    return seen;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - seen);
            if (length > 0) {
                continue;
            }
            if (left.count() <= 0) {
                return std::nullopt;
            }
            pollfd wait{fd_, POLLIN, 0};
            poll(&wait, 1, int(left.count()));
        }
    }

  private:
    int fd_ = -1;
};

std::string settings_with(const char* compression) {
    return std::string(R"({"afterCaptureAction": "save-locally", )"
                       R"("selectionConfirmationMode": "immediate", "locale": "en", )"
                       R"("pngCompression": ")") +
           compression + "\"}";
}

class RunningProgram {
  public:
    explicit RunningProgram(const std::string& display_name) {
        home_.write_settings(settings_with("fast"));
        process_ = std::make_unique<ChildProcess>(home_.command(display_name, {"TZ=UTC"}));
    }
    ~RunningProgram() {
        process_->send_signal(SIGTERM);
        process_->wait();
    }

    bool ready() const {
        const auto limit = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < limit) {
            if (home_.log_text().find("INFO [catalog] ") != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    void use_compression(const char* compression) const {
        home_.write_settings(settings_with(compression));
    }
    fs::path save_folder() const { return home_.pictures_folder(); }

  private:
    kestrova::test::ProgramHome home_;
    std::unique_ptr<ChildProcess> process_;
};

struct AreaRound {
    double overlay_ms = 0;
    double gone_ms = 0;
    double saved_ms = 0;
};

// One area capture: the shortcut, then a drag of 200 x 150 pixels `reaction` after the overlay
// shows (away from the probes), released after kHold.
std::optional<AreaRound> capture_area(Display* display, const std::vector<Probe>& probes,
                                      FolderWatch& saved, std::chrono::milliseconds reaction) {
    saved.forget_pending();
    const auto pressed = Clock::now();
    tap(display, {XK_Print});
    const auto pictured = wait_for_frozen_picture(display, probes);
    if (!pictured) {
        return std::nullopt;
    }
    std::this_thread::sleep_for(reaction);
    XTestFakeMotionEvent(display, -1, 100, 100, 0);
    XTestFakeButtonEvent(display, 1, True, 0);
    XTestFakeMotionEvent(display, -1, 200, 175, 0);
    XTestFakeMotionEvent(display, -1, 300, 250, 0);
    XSync(display, False);
    // A hand holds the button a moment at the end of a drag.
    std::this_thread::sleep_for(kHold);
    const auto released = Clock::now();
    XTestFakeButtonEvent(display, 1, False, 0);
    XFlush(display);
    const auto gone = wait_for_frozen_picture(display, probes, false);
    const auto file = saved.next_png(std::chrono::seconds(30));
    if (!gone || !file) {
        return std::nullopt;
    }
    return AreaRound{milliseconds_between(pressed, *pictured),
                     milliseconds_between(released, *gone), milliseconds_between(released, *file)};
}

std::optional<double> capture_screen(Display* display, FolderWatch& saved) {
    saved.forget_pending();
    const auto pressed = Clock::now();
    tap(display, {XK_Control_L, XK_Print});
    const auto file = saved.next_png(std::chrono::seconds(30));
    if (!file) {
        return std::nullopt;
    }
    return milliseconds_between(pressed, *file);
}

// A peer tool's whole-screen shot to a file, from its start to its exit.
std::optional<double> run_peer(const std::string& display_name, const std::string& tool,
                               const fs::path& file) {
    fs::remove(file);
    const auto start = Clock::now();
    ChildProcess peer({"/usr/bin/env", "DISPLAY=" + display_name, tool, file.string()});
    const auto code = peer.wait();
    const auto end = Clock::now();
    if (!code || *code != 0 || !fs::exists(file)) {
        return std::nullopt;
    }
    return milliseconds_between(start, end);
}

// This process's own grab of the whole screen and its PNG, the median over the rounds.
double grab_and_png_ms(const std::string& display_name) {
    const auto grabber = kestrova::make_x11_screen_grabber(display_name);
    std::vector<double> times;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = Clock::now();
        auto grabbed = kestrova::capture_monitor_gdi(*grabber, {{0, 0}, {kWidth, kHeight}});
        if (!grabbed) {
            return 0;
        }
        auto png = kestrova::encode_png(grabbed->first, kestrova::CompressionChoice::Default);
        benchmark::DoNotOptimize(png);
        times.push_back(milliseconds_between(start, Clock::now()));
    }
    return median(times);
}

void report(benchmark::State& state, const std::string& name, const std::vector<double>& times) {
    if (times.empty()) {
        return;
    }
    state.counters[name + "_median"] = median(times);
    state.counters[name + "_p90"] = p90(times);
}

void BM_ProgramAgainstPeers(benchmark::State& state) {
    PrivateXServer server(std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24");
    Display* display = server.started() ? XOpenDisplay(server.display_name().c_str()) : nullptr;
    if (!display) {
        state.SkipWithError("no X server of its own");
        return;
    }
    const kestrova::CapturedFrame picture = kestrova::bench::busy_screen(kWidth, kHeight);
    kestrova::bench::show_on_root(display, picture);
    const std::vector<Probe> probes = probes_of(picture);
    const double baseline = grab_and_png_ms(server.display_name());
    std::vector<double> overlay, area_gone, area_saved, area_at_once_saved, screen_fast,
        screen_balanced, scrot, maim;
    {
        RunningProgram program(server.display_name());
        FolderWatch saved(program.save_folder());
        if (!program.ready()) {
            state.SkipWithError("the program did not start");
        } else {
            kestrova::bench::unmap_main_window(server.display_name());
            for (auto _ : state) {
                // The first capture warms the overlay's page up; it is not counted. Odd
                // rounds draw at once.
                for (int round = 0; round <= 2 * kRounds; ++round) {
                    const bool at_once = round % 2 == 1;
                    const auto measured = capture_area(
                        display, probes, saved, at_once ? std::chrono::milliseconds(0) : kReaction);
                    if (!measured) {
                        state.SkipWithError("an area capture did not finish");
                        break;
                    }
                    if (at_once) {
                        area_at_once_saved.push_back(measured->saved_ms);
                    } else if (round > 0) {
                        overlay.push_back(measured->overlay_ms);
                        area_gone.push_back(measured->gone_ms);
                        area_saved.push_back(measured->saved_ms);
                    }
                    // Lets the finished session release the overlay before the next shortcut.
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                }
                for (const char* compression : {"fast", "balanced"}) {
                    program.use_compression(compression);
                    auto& times = compression[0] == 'f' ? screen_fast : screen_balanced;
                    for (int round = 0; round < kRounds; ++round) {
                        const auto measured = capture_screen(display, saved);
                        if (!measured) {
                            state.SkipWithError("a screen capture did not finish");
                            break;
                        }
                        times.push_back(*measured);
                        std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    }
                }
            }
        }
    }
    const kestrova::test::TempDir peers_folder;
    for (int round = 0; round < kRounds; ++round) {
        for (const auto& [tool, times] : {std::pair{"scrot", &scrot}, std::pair{"maim", &maim}}) {
            if (auto measured = run_peer(server.display_name(), tool,
                                         peers_folder / (std::string(tool) + ".png"))) {
                times->push_back(*measured);
            }
        }
    }
    XCloseDisplay(display);
    report(state, "overlay", overlay);
    report(state, "area_gone", area_gone);
    report(state, "area_saved", area_saved);
    report(state, "area_at_once_saved", area_at_once_saved);
    report(state, "screen_fast", screen_fast);
    report(state, "screen_balanced", screen_balanced);
    report(state, "scrot", scrot);
    report(state, "maim", maim);
    state.counters["grab_png_ms"] = baseline;
    if (!scrot.empty() && !screen_fast.empty()) {
        state.counters["x_scrot_fast"] = median(screen_fast) / median(scrot);
        state.counters["x_scrot_balanced"] = median(screen_balanced) / median(scrot);
    }
    if (!maim.empty() && !screen_fast.empty()) {
        state.counters["x_maim_fast"] = median(screen_fast) / median(maim);
    }
}

BENCHMARK(BM_ProgramAgainstPeers)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
