// The screen grab of 1920x1080 and 3840x2160 against a memcpy of the same number of bytes,
// measured in the same run. Needs an X display ($DISPLAY); parts of the rectangle beyond the
// screen are filled black, as the grab does for any rectangle.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "platform/x11/screen_grab.h"
#include "screen/screen.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_per_memcpy(size_t bytes) {
    std::vector<uint8_t> from(bytes, 1);
    std::vector<uint8_t> to(bytes);
    constexpr int kRounds = 20;
    const auto start = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(Clock::now() - start).count() / kRounds;
}

void BM_Grab(benchmark::State& state) {
    const auto width = static_cast<uint32_t>(state.range(0));
    const auto height = static_cast<uint32_t>(state.range(1));
    const auto grabber = kestrova::make_x11_screen_grabber();
    const kestrova::PhysicalRect rect{{0, 0}, {width, height}};
    if (!kestrova::capture_monitor_gdi(*grabber, rect)) {
        state.SkipWithError("no X display to grab from");
        return;
    }
    const double baseline = seconds_per_memcpy(size_t{width} * height * 4);
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto grabbed = kestrova::capture_monitor_gdi(*grabber, rect);
        total += std::chrono::duration<double>(Clock::now() - start).count();
        benchmark::DoNotOptimize(grabbed);
    }
    const double per_grab = total / static_cast<double>(state.iterations());
    state.counters["ms"] = per_grab * 1e3;
    state.counters["MP/s"] = double(width) * height / per_grab / 1e6;
    state.counters["memcpy_ms"] = baseline * 1e3;
    state.counters["x_memcpy"] = per_grab / baseline;
}

BENCHMARK(BM_Grab)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
