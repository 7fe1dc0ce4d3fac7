// encode_png at each level on screen-like pictures (a desktop with text, a flat user
// interface, a photo-like area) at 1920x1080 and 3840x2160, against single-threaded libpng at
// the same level measured in the same run: ms, megapixels/s, bytes, and the time and size
// ratios (x_libpng_time, x_libpng_size).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "../tests/fakes/fake_screen_images.h"
#include "capture/png.h"
#include "capture/png_parallel.h"

namespace {

using Clock = std::chrono::steady_clock;
using kestrova::test::ScreenImage;

template <typename Encode>
double best_seconds(Encode encode, int rounds) {
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(encode());
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

void BM_EncodePng(benchmark::State& state) {
    const auto kind = static_cast<ScreenImage>(state.range(0));
    const auto width = static_cast<uint32_t>(state.range(1));
    const auto height = static_cast<uint32_t>(state.range(2));
    const auto compression = static_cast<kestrova::CompressionChoice>(state.range(3));
    const int level = kestrova::zlib_level(compression);
    const auto frame = kestrova::test::make_screen_image(kind, width, height);
    state.SetLabel(std::string(kestrova::test::screen_image_name(kind)) + " zlib " +
                   std::to_string(level));

    const auto libpng_bytes = kestrova::encode_png_libpng(frame, level)->size();
    const double libpng_seconds =
        best_seconds([&] { return kestrova::encode_png_libpng(frame, level); }, 2);
    size_t bytes = 0;
    double best = 1e9;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto png = kestrova::encode_png(frame, compression);
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
        bytes = png->size();
        benchmark::DoNotOptimize(png);
    }
    state.counters["ms"] = best * 1e3;
    state.counters["MP/s"] = double(width) * height / best / 1e6;
    state.counters["bytes"] = double(bytes);
    state.counters["libpng_ms"] = libpng_seconds * 1e3;
    state.counters["libpng_bytes"] = double(libpng_bytes);
    state.counters["x_libpng_time"] = best / libpng_seconds;
    state.counters["x_libpng_size"] = double(bytes) / double(libpng_bytes);
    state.counters["threads"] = kestrova::png_encoder_threads();
}

void all_cases(benchmark::internal::Benchmark* bench) {
    for (const int kind : {0, 1, 2}) {
        for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{3840, 2160}}) {
            for (const int compression : {1, 0, 2}) {
                bench->Args({kind, w, h, compression});
            }
        }
    }
}

BENCHMARK(BM_EncodePng)->Apply(all_cases)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
