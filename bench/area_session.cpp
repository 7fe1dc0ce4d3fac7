// From the area action to "kestrova://region-session" sent: the screen grab, the preview PNG,
// the session stored and the overlay moved, at 1920x1080 and 3840x2160, against the bare grab
// of the same rectangle measured in the same run. On an X server of its own showing the busy
// screen (support/busy_screen.h); the window calls go to a shell that only records that the
// event was sent.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "../tests/integration/capture/private_x_server.h"
#include "capture/session.h"
#include "handle/app.h"
#include "platform/shell.h"
#include "platform/x11/screen_grab.h"
#include "screen/screen.h"
#include "support/busy_screen.h"
#include "support/x_screen_picture.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reports one monitor at the origin, with the size the benchmark gave its X server, so the area a
// session covers is the same rectangle the bare grab measures.
class OneMonitor : public kestrova::MonitorSource {
  public:
    OneMonitor(uint32_t width, uint32_t height) : width_(width), height_(height) {}
    // The answer is fixed and needs no X request, so a session's time holds no monitor lookup.
    kestrova::Result<std::vector<kestrova::DisplayMonitor>, std::string> monitors() override {
        return std::vector<kestrova::DisplayMonitor>{
            {"bench", {0, 0}, {width_, height_}, 1.0, true}};
    }

  private:
    uint32_t width_;
    uint32_t height_;
};

// The overlay exists; every window call succeeds at once.
class QuietShell : public kestrova::Shell {
  public:
    // Runs the task on the calling thread before returning. Together with on_main_thread()
    // answering true, work handed to the main thread is finished inside the timed call rather than
    // queued.
    kestrova::ShellResult run_on_main(std::function<void()> task) override {
        task();
        return {};
    }
    bool on_main_thread() const override { return true; }
    // Drops the task but reports success: no event loop runs here, so nothing delayed can fire
    // during a later iteration.
    kestrova::ShellResult run_after(std::chrono::milliseconds, std::function<void()>) override {
        return {};
    }
    kestrova::ShellResult create_window(const kestrova::WindowOptions&) override { return {}; }
    bool window_exists(const std::string&) override { return true; }
    kestrova::ShellResult show_window(const std::string&) override { return {}; }
    kestrova::ShellResult hide_window(const std::string&) override { return {}; }
    kestrova::ShellResult focus_window(const std::string&) override { return {}; }
    // Calls `done` before returning and ignores the time limit, so a caller waiting for the
    // overlay goes on at once.
    void show_overlay(const std::string&, std::chrono::milliseconds,
                      std::function<void(kestrova::ShellResult)> done) override {
        done({});
    }
    // The picture is dropped undrawn, which leaves the cost of drawing it out of the figures.
    void present_overlay(const std::string&, kestrova::OverlayPicture, std::chrono::milliseconds,
                         std::function<void(kestrova::ShellResult)> done) override {
        done({});
    }
    kestrova::ShellResult minimize_window(const std::string&) override { return {}; }
    kestrova::ShellResult unminimize_window(const std::string&) override { return {}; }
    kestrova::ShellResult toggle_maximize_window(const std::string&) override { return {}; }
    kestrova::ShellResult close_window(const std::string&) override { return {}; }
    kestrova::ShellResult set_window_size_physical(const std::string&, uint32_t,
                                                   uint32_t) override {
        return {};
    }
    kestrova::ShellResult set_window_position_physical(const std::string&, int32_t,
                                                       int32_t) override {
        return {};
    }
    kestrova::ShellResult set_window_ring_shape(const std::string&, uint32_t) override {
        return {};
    }
    kestrova::ShellValue<bool> window_visible(const std::string&) override { return true; }
    kestrova::ShellValue<double> window_scale_factor(const std::string&) override { return 1.0; }
    // A successful answer holding no monitor, which is different from a failed call.
    kestrova::ShellValue<std::optional<kestrova::ShellMonitor>> primary_monitor() override {
        return std::optional<kestrova::ShellMonitor>{};
    }
    // Counts every broadcast event whatever its name. BM_AreaSession compares the count with its
    // iterations, so a session has to emit exactly once to pass; emit_to below is not counted.
    kestrova::ShellResult emit(const std::string&, const nlohmann::ordered_json&) override {
        ++events;
        return {};
    }
    kestrova::ShellResult emit_to(const std::string&, const std::string&,
                                  const nlohmann::ordered_json&) override {
        return {};
    }
    void request_exit(int) override {}

    int events = 0;
};

// Mean time of five grabs, the unit that a session is compared with. Results are not checked here,
// so the caller first makes sure that one grab works.
double seconds_per_grab(kestrova::ScreenGrabber& grabber, const kestrova::PhysicalRect& rect) {
    constexpr int kRounds = 5;
    const auto start = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
        auto grabbed = kestrova::capture_monitor_gdi(grabber, rect);
        benchmark::DoNotOptimize(grabbed);
    }
    return std::chrono::duration<double>(Clock::now() - start).count() / kRounds;
}

// Prepares the screen and the app, measures the bare grab, then times whole sessions. The two
// ranges are width and height: 1920 and 1080 start a server with the screen "1920x1080x24".
void BM_AreaSession(benchmark::State& state) {
    const auto width = static_cast<uint32_t>(state.range(0));
    const auto height = static_cast<uint32_t>(state.range(1));
    kestrova::test::PrivateXServer server(std::to_string(width) + "x" + std::to_string(height) +
                                          "x24");
    // A server that did not start gives a null display without trying to connect, so one check
    // covers both failures.
    Display* display = server.started() ? XOpenDisplay(server.display_name().c_str()) : nullptr;
    if (!display) {
        state.SkipWithError("no X server of its own");
        return;
    }
    // Painted before any grab, so the baseline and the sessions read the same pixels.
    kestrova::bench::show_on_root(display, kestrova::bench::busy_screen(width, height));
    const auto grabber = kestrova::make_x11_screen_grabber(server.display_name());
    const kestrova::PhysicalRect rect{{0, 0}, {width, height}};
    // An untimed trial grab: a screen that cannot be read ends the benchmark with its reason
    // instead of giving meaningless times.
    if (auto probe = kestrova::capture_monitor_gdi(*grabber, rect); !probe) {
        state.SkipWithError(("no screen to grab from: " + probe.error().detail).c_str());
        XCloseDisplay(display);
        return;
    }
    const auto cache = std::filesystem::temp_directory_path() / "kestrova-bench-area-session";
    OneMonitor monitors(width, height);
    QuietShell shell;
    // The app is given plain pointers to the monitors, shell and grabber. They are declared before
    // it and so outlive it; keep that order.
    kestrova::App app;
    app.folders.cache = cache;
    app.shell = &shell;
    app.monitors = &monitors;
    app.screen = grabber.get();

    const double baseline = seconds_per_grab(*grabber, rect);
    double total = 0;
    for (auto _ : state) {
        // Timed by hand because the cancel below belongs to no session's cost. The "ms" counter
        // leaves it out, while the library's own time column includes it.
        const auto start = Clock::now();
        kestrova::region_session_thread(app, kestrova::RegionPurpose::Screenshot);
        total += std::chrono::duration<double>(Clock::now() - start).count();
        // Ends this session before the next iteration starts another.
        kestrova::cancel_region_capture(app, *app.region_capture);
    }
    std::filesystem::remove_all(cache);
    XCloseDisplay(display);
    // Fewer or more events than iterations means that some session took another path, so no
    // counters are reported.
    if (shell.events != static_cast<int>(state.iterations())) {
        state.SkipWithError("the session did not reach the overlay every time");
        return;
    }
    // Means in seconds, shown as milliseconds: a session of 0.030 s beside a grab of 0.010 s gives
    // "ms" 30, "grab_ms" 10 and "x_grab" 3.
    const double per_session = total / static_cast<double>(state.iterations());
    state.counters["ms"] = per_session * 1e3;
    state.counters["grab_ms"] = baseline * 1e3;
    state.counters["x_grab"] = per_session / baseline;
}

BENCHMARK(BM_AreaSession)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
