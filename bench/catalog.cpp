// The catalog's operations on a catalog of 10,000 records: a 50-item page of list_captures and
// index_image_capture with and without its thumbnail, each beside a plain load and parse of the
// same file measured in the same run (x_load_parse). "first_ms" is the first call after the file
// was written by someone else (it parses the file); "ms" the best of the calls after it, which
// find the file as they left it. Targets: a page within 5 ms, an index within 30 ms.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "catalog/catalog.h"
#include "catalog/catalog_file.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr size_t kRecords = 10'000;

struct Catalog {
    kestrova::App app;
    std::string bytes;

    Catalog() {
        std::string pattern = (fs::temp_directory_path() / "kestrova-bench-XXXXXX").string();
        app.folders.data = fs::path(mkdtemp(pattern.data())) / "data";
        std::vector<kestrova::CaptureRecord> records;
        for (size_t i = 0; i < kRecords; ++i) {
            kestrova::CaptureRecord record;
            record.id = "capture-20250102-0304" + std::to_string(10 + i % 50) + "-" +
                        std::to_string(100 + i % 900);
            record.file_path =
                (app.folders.data / "captures" / "2025-01-02" / (record.id + ".png")).string();
            record.thumbnail_path =
                (app.folders.data / "thumbnails" / (record.id + ".png")).string();
            record.width = 1920;
            record.height = 1080;
            record.created_at = "2025-01-" + std::to_string(10 + i % 20) + "T03:04:05.006+02:00";
            record.source = kestrova::CaptureSource::Region;
            record.favorite = i % 7 == 0;
            if (i % 3 == 0) {
                record.cloud = kestrova::CloudCopy{"upload-" + std::to_string(i),
                                                   "https://kestrova.app/s/" + std::to_string(i),
                                                   "2026-01-01T00:00:00Z", std::nullopt};
            }
            records.push_back(std::move(record));
        }
        if (!kestrova::save_catalog(app, records)) {
            std::abort();
        }
        bytes = kestrova::serialize_catalog(records);
    }
    ~Catalog() { fs::remove_all(app.folders.data.parent_path()); }

    void restore() const {
        std::ofstream(app.folders.data / "captures.json", std::ios::binary | std::ios::trunc)
            << bytes;
    }

    double load_parse_seconds() const {
        double best = 1e9;
        for (int i = 0; i < 5; ++i) {
            const auto start = Clock::now();
            std::ifstream in(app.folders.data / "captures.json", std::ios::binary);
            const std::string text{std::istreambuf_iterator<char>(in), {}};
            benchmark::DoNotOptimize(kestrova::parse_catalog(text));
            best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
        }
        return best;
    }
};

const Catalog& catalog() {
    static const Catalog instance;
    return instance;
}

template <typename Operation>
void measure(benchmark::State& state, Operation operation) {
    const Catalog& shared = catalog();
    shared.restore();
    const double baseline = shared.load_parse_seconds();
    double first = -1;
    double best = 1e9;
    for (auto _ : state) {
        const auto start = Clock::now();
        operation(shared.app);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (first < 0) {
            first = seconds;
        } else {
            best = std::min(best, seconds);
        }
    }
    state.counters["first_ms"] = first * 1e3;
    state.counters["ms"] = best * 1e3;
    state.counters["load_parse_ms"] = baseline * 1e3;
    state.counters["x_load_parse"] = best / baseline;
}

void BM_ListPage(benchmark::State& state) {
    measure(state, [](const kestrova::App& app) {
        benchmark::DoNotOptimize(kestrova::list_captures(app, 100, 50));
    });
}

void BM_IndexWithoutThumbnail(benchmark::State& state) {
    measure(state, [](const kestrova::App& app) {
        benchmark::DoNotOptimize(
            kestrova::index_video_capture(app, "video-20250102-030405", "/tmp/video.mp4",
                                          "2025-01-02T03:04:05+02:00", nullptr, 1920, 1080, 12));
    });
}

void BM_IndexWithThumbnail(benchmark::State& state) {
    const kestrova::CapturedFrame frame{std::vector<uint8_t>(1920 * 1080 * 4, 128), 1920, 1080};
    measure(state, [&frame](const kestrova::App& app) {
        benchmark::DoNotOptimize(kestrova::index_image_capture(
            app, "capture-20250102-030405-006", "/tmp/capture.png", "2025-01-02T03:04:05.006+02:00",
            kestrova::CaptureSource::Region, frame, std::nullopt));
    });
}

BENCHMARK(BM_ListPage)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexWithoutThumbnail)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexWithThumbnail)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
