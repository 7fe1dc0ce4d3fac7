// The page channel's raw-body round trip (a page sends an RGBA frame, the handler answers) for
// 8 MB and 33 MB, against a memcpy of the same size measured in the same run. Needs an X
// display (run it under xvfb-run). The page times each round trip itself; the medians print
// as ratios to the memcpy's.

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <map>
#include <vector>

#include "platform/gtk/gtk_shell.h"
#include "support/figures.h"
#include "support/page_script.h"

namespace {

using kestrova::bench::median;

using namespace kestrova;

// Four bytes per RGBA pixel: 1920 * 1080 * 4 = 8,294,400 bytes, and 3840 * 2160 * 4 = 33,177,600.
constexpr size_t kEightMegabytes = 1920 * 1080 * 4;
constexpr size_t kThirtyThreeMegabytes = 3840 * 2160 * 4;

// Global because a benchmark function receives only its State; main fills it before the benchmarks
// run and empties it before returning.
std::unique_ptr<GtkShell> g_shell;
// Median milliseconds keyed by frame size in bytes, so main can pair each round trip with the copy
// of the same size.
std::map<size_t, double> g_memcpy_ms;
std::map<size_t, double> g_round_trip_ms;

std::string run_in_page(const std::string& body) {
    return kestrova::bench::run_in_page(*g_shell, body);
}

void BM_memcpy(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> from(size, 7);
    std::vector<uint8_t> to(size);
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::memcpy(to.data(), from.data(), size);
        // These two keep the compiler from dropping a copy whose result is never read.
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    g_memcpy_ms[size] = median(times);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_raw_round_trip(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    // The frame is built once, outside the timed loop, and hung on `window` so that the later
    // scripts can reach it.
    run_in_page("window.frameBytes = new Uint8Array(" + std::to_string(size) +
                ").fill(9); return 1");
    std::vector<double> times;
    for (auto _ : state) {
        const std::string elapsed = run_in_page(
            "const start = performance.now();"
            " await window.__KESTROVA__.invokeRaw('save_editor_png_command',"
            " window.frameBytes.buffer, {'x-capture-id': 'bench-edited', 'x-width': '1',"
            " 'x-height': '1'});"
            " return performance.now() - start;");
        times.push_back(std::stod(elapsed));
        // The page reports milliseconds but manual time is in seconds: 50 ms is passed as 0.05.
        // Without this call UseManualTime would have no duration to report.
        state.SetIterationTime(times.back() / 1000.0);
    }
    g_round_trip_ms[size] = median(times);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

BENCHMARK(BM_memcpy)->Arg(kEightMegabytes)->Arg(kThirtyThreeMegabytes)->Iterations(21);
BENCHMARK(BM_raw_round_trip)
    ->Arg(kEightMegabytes)
    ->Arg(kThirtyThreeMegabytes)
    ->Iterations(11)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    auto manifest = generated_context();
    if (!manifest) {
        std::cerr << manifest.error() << "\n";
        return 1;
    }
    // Static because the config keeps only a pointer to the bundle; it has to outlive the shell,
    // which is reset at the end of main.
    static auto page = make_bundle({{"/index.html", "<!doctype html><title>bench</title>"}});
    WindowOptions window;
    window.label = "main";
    manifest->windows = {window};
    ShellConfig config;
    config.manifest = *manifest;
    config.bundle = &*page;
    // Answers any command with the byte count of its raw body, or 0 for another payload, without
    // reading the pixels, so the handler adds next to nothing to the measured time.
    config.invoke_handler = [](Invocation call, Responder responder) {
        const auto* raw = std::get_if<RawBody>(&call.payload);
        responder.resolve(raw ? raw->bytes.size() : 0);
    };
    auto shell = GtkShell::create(std::move(config));
    if (!shell) {
        std::cerr << shell.error() << "\n";
        return 1;
    }
    g_shell = std::move(*shell);
    // The page loads through the main loop, so events are run until its bridge object exists; TRUE
    // blocks until there is one to handle.
    while (run_in_page("return typeof window.__KESTROVA__") != "object") {
        g_main_context_iteration(nullptr, TRUE);
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    for (const auto& [size, round_trip] : g_round_trip_ms) {
        // A benchmark filter can leave the memcpy out; the lookup then yields 0, and the ratio
        // prints as 0 instead of dividing by it.
        const double base = g_memcpy_ms[size];
        // Integer division shortens the label: 8,294,400 prints as 8 and 33,177,600 as 33.
        std::cout << "raw-body round trip " << size / 1'000'000 << " MB: median " << round_trip
                  << " ms = " << (base > 0 ? round_trip / base : 0)
                  << " x memcpy of the same size (" << base << " ms)"
                  << (size == kThirtyThreeMegabytes ? "; target <= 400 ms" : "") << "\n";
    }
    benchmark::Shutdown();
    g_shell.reset();
    return 0;
}
