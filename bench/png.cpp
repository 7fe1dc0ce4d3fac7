// encode_png at every level on the busy screen (support/busy_screen.h), 1920x1080, against
// libpng at zlib level 6 on the same picture measured in the same run: ms, bytes, and the time
// and size ratios (x_libpng6_time, x_libpng6_size). The whole set runs three times, in child
// processes pinned to 1, 2 and 8 of the CPUs this process may use, so the encoder's pool sizes
// itself by each mask as it would under taskset or in a container.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "png/png.h"
#include "png/png_parallel.h"
#include "support/busy_screen.h"

namespace {

using Clock = std::chrono::steady_clock;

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

const kestrova::CapturedFrame& picture() {
    static const kestrova::CapturedFrame frame = kestrova::bench::busy_screen();
    return frame;
}

struct Baseline {
    double seconds = 0;
    size_t bytes = 0;
};

const Baseline& libpng6() {
    static const Baseline baseline = [] {
        Baseline measured;
        measured.bytes = kestrova::encode_png_libpng(picture(), 6)->size();
        measured.seconds =
            best_seconds([] { return kestrova::encode_png_libpng(picture(), 6); }, 3);
        return measured;
    }();
    return baseline;
}

void BM_EncodePng(benchmark::State& state) {
    const auto compression = static_cast<kestrova::CompressionChoice>(state.range(0));
    const kestrova::CapturedFrame& frame = picture();
    const Baseline& baseline = libpng6();
    size_t bytes = 0;
    double best = 1e9;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto png = kestrova::encode_png(frame, compression);
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
        bytes = png->size();
        benchmark::DoNotOptimize(png);
    }
    const char* names[] = {"balanced", "fast", "maximum"};
    state.SetLabel(std::string(names[state.range(0)]) + " (level " +
                   std::to_string(kestrova::zlib_level(compression)) + "), " +
                   std::to_string(kestrova::png_encoder_threads()) + " CPUs");
    state.counters["ms"] = best * 1e3;
    state.counters["bytes"] = double(bytes);
    state.counters["libpng6_ms"] = baseline.seconds * 1e3;
    state.counters["libpng6_bytes"] = double(baseline.bytes);
    state.counters["x_libpng6_time"] = best / baseline.seconds;
    state.counters["x_libpng6_size"] = double(bytes) / double(baseline.bytes);
}

BENCHMARK(BM_EncodePng)->Arg(1)->Arg(0)->Arg(2)->Iterations(5)->Unit(benchmark::kMillisecond);

// Keeps the first `count` CPUs of the process's mask; the number kept.
int pin_to(int count) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    int kept = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && kept < count; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &pinned);
            ++kept;
        }
    }
    sched_setaffinity(0, sizeof pinned, &pinned);
    return kept;
}

}  // namespace

int main(int argc, char** argv) {
    int status = 0;
    for (const int cpus : {1, 2, 8}) {
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            const int kept = pin_to(cpus);
            std::printf("\n== pinned to %d CPU%s%s ==\n", kept, kept == 1 ? "" : "s",
                        kept < cpus ? " (all this process may use)" : "");
            benchmark::Initialize(&argc, argv);
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
            std::fflush(stdout);
            _exit(0);
        }
        int child_status = 0;
        waitpid(child, &child_status, 0);
        status |= child_status;
    }
    return status == 0 ? 0 : 1;
}
