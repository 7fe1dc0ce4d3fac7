// The area overlay of the real program on an X server of its own showing the busy screen
// (support/busy_screen.h), 1920x1080, from the area shortcut's key event (XTest) to:
// - the overlay on the screen with its frozen picture drawn natively under the dim layer, seen
//   from outside the program ("native_*"): the baseline;
// - the overlay's page having taken the native picture's place ("takeover_*"): the time stamp
//   of the line the program logs for it, against the clock the key event was sent at.
// Each as median and 90th percentile over the rounds; "x_takeover_native" divides the take-over
// median by the native picture's. KESTROVA_PROGRAM names another build of the program to run
// instead of this tree's.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../tests/integration/app/program_home.h"
#include "../tests/integration/capture/private_x_server.h"
#include "../tests/integration/services/child_process.h"
#include "support/busy_screen.h"
#include "support/figures.h"
#include "support/main_window.h"
#include "support/overlay_on_screen.h"
#include "support/program_under_test.h"
#include "support/x_screen_picture.h"

namespace {

using kestrova::bench::median;
using kestrova::bench::p90;

using Clock = std::chrono::steady_clock;
using kestrova::bench::Probe;
using kestrova::bench::tap;
using kestrova::bench::wait_for_frozen_picture;
using kestrova::test::ChildProcess;

constexpr int kRounds = 15;
constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
// The line the program logs once the page has taken the overlay over.
constexpr std::string_view kTakenOver = "Region selector overlay shown after frozen preview loaded";

// The log's time stamp ("YYYY-MM-DD HH:MM:SS.mmm", the program runs in UTC) of the line that
// starts at `at`.
std::optional<std::chrono::system_clock::time_point> stamp_of_line(const std::string& log,
                                                                   size_t at) {
    std::tm parts{};
    int millis = 0;
    if (std::sscanf(log.c_str() + at, "%d-%d-%d %d:%d:%d.%d", &parts.tm_year, &parts.tm_mon,
                    &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &millis) != 7) {
        return std::nullopt;
    }
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    return std::chrono::system_clock::from_time_t(timegm(&parts)) +
           std::chrono::milliseconds(millis);
}

class Program {
  public:
    explicit Program(const std::string& display_name) {
        home_.write_settings(kestrova::test::kSaveLocallySettings);
        process_ = std::make_unique<ChildProcess>(
            kestrova::bench::with_program_under_test(home_.command(display_name, {"TZ=UTC"})));
    }
    ~Program() {
        process_->send_signal(SIGTERM);
        process_->wait();
    }

    bool ready() const {
        const auto limit = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < limit) {
            if (log().find("INFO [catalog] ") != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    std::string log() const { return home_.log_text(); }

    // Waits up to 30 s for the `nth` take-over line; its time stamp.
    std::optional<std::chrono::system_clock::time_point> taken_over(size_t nth) const {
        const auto limit = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < limit) {
            const std::string text = log();
            size_t found = std::string::npos;
            size_t count = 0;
            for (size_t at = text.find(kTakenOver); at != std::string::npos && count < nth;
                 at = text.find(kTakenOver, at + 1)) {
                found = at;
                ++count;
            }
            if (count == nth) {
                const size_t line = text.rfind('\n', found);
                return stamp_of_line(text, line == std::string::npos ? 0 : line + 1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return std::nullopt;
    }

  private:
    kestrova::test::ProgramHome home_;
    std::unique_ptr<ChildProcess> process_;
};

struct Round {
    double native_ms = 0;
    double takeover_ms = 0;
};

double millis(std::chrono::nanoseconds span) {
    return std::chrono::duration<double, std::milli>(span).count();
}

// Session `nth`: the shortcut, the native picture on the screen and the page's take-over, then
// Escape and the screen as it was.
std::optional<Round> open_and_close(Display* display, const Program& program,
                                    const std::vector<Probe>& probes, size_t nth) {
    const auto wall = std::chrono::system_clock::now();
    const auto pressed = Clock::now();
    tap(display, {XK_Print});
    const auto pictured = wait_for_frozen_picture(display, probes);
    const auto taken = program.taken_over(nth);
    if (!pictured || !taken) {
        return std::nullopt;
    }
    tap(display, {XK_Escape});
    if (!wait_for_frozen_picture(display, probes, false)) {
        return std::nullopt;
    }
    return Round{millis(*pictured - pressed), millis(*taken - wall)};
}

void BM_OverlayTakeOver(benchmark::State& state) {
    kestrova::test::PrivateXServer server(std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                                          "x24");
    Display* display = server.started() ? XOpenDisplay(server.display_name().c_str()) : nullptr;
    if (!display) {
        state.SkipWithError("no X server of its own");
        return;
    }
    const kestrova::CapturedFrame picture = kestrova::bench::busy_screen(kWidth, kHeight);
    kestrova::bench::show_on_root(display, picture);
    const std::vector<Probe> probes = kestrova::bench::probes_of(picture);
    std::vector<double> native;
    std::vector<double> takeover;
    {
        Program program(server.display_name());
        if (!program.ready()) {
            state.SkipWithError("the program did not start");
        } else {
            kestrova::bench::unmap_main_window(server.display_name());
            for (auto _ : state) {
                // The first session warms the overlay's page up; it is not counted.
                for (int round = 0; round <= kRounds; ++round) {
                    const auto measured =
                        open_and_close(display, program, probes, size_t(round) + 1);
                    if (!measured) {
                        state.SkipWithError("a session did not come up or end");
                        break;
                    }
                    if (round > 0) {
                        native.push_back(measured->native_ms);
                        takeover.push_back(measured->takeover_ms);
                    }
                    // Lets the ended session release the overlay before the next shortcut.
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                }
            }
        }
    }
    XCloseDisplay(display);
    if (native.empty()) {
        return;
    }
    state.counters["native_median"] = median(native);
    state.counters["native_p90"] = p90(native);
    state.counters["takeover_median"] = median(takeover);
    state.counters["takeover_p90"] = p90(takeover);
    state.counters["x_takeover_native"] = median(takeover) / median(native);
}

BENCHMARK(BM_OverlayTakeOver)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
