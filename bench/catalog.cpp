// The catalog's operations on catalogs of 1,000, 10,000 and 50,000 records: a 50-item page of
// list_captures, first after another program rewrote the file (it parses the file:
// "first_ms"), first after this program's own change (an index: "after_change_ms") and then
// again ("ms"); and index_image_capture of the busy screen (support/busy_screen.h) with its
// real thumbnail, and index_video_capture without one. Each beside a plain load and parse of
// the same file measured in the same run (x_load_parse). Targets: a page after a change within
// 10 ms, an index with its thumbnail within 30 ms, at 10,000 records.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

#include "catalog/catalog.h"
#include "catalog/catalog_file.h"
#include "support/busy_screen.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// A catalog on disk in a temporary folder of its own, with its original text kept in memory so
// that rewrite() can restore it after a benchmark has added records.
struct Catalog {
    kestrova::App app;
    std::string bytes;

    explicit Catalog(size_t count) {
        // mkdtemp writes the folder's final name over the X's, so it needs a string it can change.
        std::string pattern = (fs::temp_directory_path() / "kestrova-bench-XXXXXX").string();
        // The data folder sits one level below the temporary one; the destructor relies on this
        // when it removes the parent.
        app.folders.data = fs::path(mkdtemp(pattern.data())) / "data";
        std::vector<kestrova::CaptureRecord> records;
        for (size_t i = 0; i < count; ++i) {
            kestrova::CaptureRecord record;
            // Starting at 10 and 100 keeps the number parts two and three digits wide without
            // padding: record 57 gets 10 + 7 and 100 + 57, so "capture-20250102-030417-157".
            record.id = "capture-20250102-0304" + std::to_string(10 + i % 50) + "-" +
                        std::to_string(100 + i % 900);
            record.file_path =
                (app.folders.data / "captures" / "2025-01-02" / (record.id + ".png")).string();
            record.thumbnail_path =
                (app.folders.data / "thumbnails" / (record.id + ".png")).string();
            record.width = 1920;
            record.height = 1080;
            // Days run from 10 to 29 and then start again, so the records are not in date order.
            record.created_at = "2025-01-" + std::to_string(10 + i % 20) + "T03:04:05.006+02:00";
            record.source = kestrova::CaptureSource::Region;
            record.favorite = i % 7 == 0;
            // Every third record carries a cloud copy, so the parser meets records both with and
            // without one.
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

    // The file as another program leaves it: same records, a new file.
    void rewrite() const {
        const fs::path path = app.folders.data / "captures.json";
        const fs::path temporary = app.folders.data / "captures.json.new";
        // The stream is a temporary object that closes at the end of this statement, so all bytes
        // are handed over before the rename.
        std::ofstream(temporary, std::ios::binary | std::ios::trunc) << bytes;
        // Both names are in one folder, so the rename replaces the catalog in one step and no
        // reader sees half a file.
        fs::rename(temporary, path);
    }

    // The baseline: the best of three plain reads and parses, which bypass list_captures. Taking
    // the minimum drops a slow first read or a disturbed round.
    double load_parse_seconds() const {
        double best = 1e9;
        for (int i = 0; i < 3; ++i) {
            const auto start = Clock::now();
            std::ifstream in(app.folders.data / "captures.json", std::ios::binary);
            const std::string text{std::istreambuf_iterator<char>(in), {}};
            benchmark::DoNotOptimize(kestrova::parse_catalog(text));
            best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
        }
        return best;
    }
};

// Builds each size once, on first use, and shares it between the benchmarks. Whoever changes the
// file must therefore call rewrite() before finishing. The static map removes the folders when the
// process exits.
const Catalog& catalog(size_t count) {
    static std::map<size_t, std::unique_ptr<Catalog>> made;
    auto& slot = made[count];
    if (!slot) {
        slot = std::make_unique<Catalog>(count);
    }
    return *slot;
}

// Made on the first call, which falls inside a timed index; the minimum over the iterations keeps
// that cost out of the result.
const kestrova::CapturedFrame& picture() {
    static const kestrova::CapturedFrame frame = kestrova::bench::busy_screen();
    return frame;
}

template <typename Operation>
double seconds_of(Operation operation) {
    const auto start = Clock::now();
    operation();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Skips 100 records and takes 50, a page that even the smallest catalog of 1,000 can fill.
void list_page(const kestrova::App& app) {
    benchmark::DoNotOptimize(kestrova::list_captures(app, 100, 50));
}

// Also serves BM_ListPage as the program's own change to the catalog.
void index_video(const kestrova::App& app) {
    benchmark::DoNotOptimize(
        kestrova::index_video_capture(app, "video-20250102-030405", "/tmp/video.mp4",
                                      "2025-01-02T03:04:05+02:00", nullptr, 1920, 1080, 12));
}

// The order inside the loop makes the three cases: a replaced file before the first page, an
// untimed index before the second, and no change before the third. Each keeps its own minimum.
void BM_ListPage(benchmark::State& state) {
    const Catalog& shared = catalog(static_cast<size_t>(state.range(0)));
    const double baseline = shared.load_parse_seconds();
    double first = 1e9;
    double after_change = 1e9;
    double best = 1e9;
    for (auto _ : state) {
        shared.rewrite();
        first = std::min(first, seconds_of([&] { list_page(shared.app); }));
        index_video(shared.app);
        after_change = std::min(after_change, seconds_of([&] { list_page(shared.app); }));
        best = std::min(best, seconds_of([&] { list_page(shared.app); }));
    }
    // Takes out the records added above, so the next benchmark of this size starts from the
    // original count.
    shared.rewrite();
    state.counters["first_ms"] = first * 1e3;
    state.counters["after_change_ms"] = after_change * 1e3;
    state.counters["ms"] = best * 1e3;
    state.counters["load_parse_ms"] = baseline * 1e3;
    // Compares the page after a change, not the first one: 5 ms beside a 50 ms load and parse
    // gives 0.1.
    state.counters["x_load_parse"] = after_change / baseline;
}

// Times `index` alone and keeps the fastest run. The file is restored only after the loop, so each
// iteration starts from what the one before it left.
template <typename Index>
void measure_index(benchmark::State& state, Index index) {
    const Catalog& shared = catalog(static_cast<size_t>(state.range(0)));
    const double baseline = shared.load_parse_seconds();
    double best = 1e9;
    for (auto _ : state) {
        best = std::min(best, seconds_of([&] { index(shared.app); }));
    }
    shared.rewrite();
    state.counters["ms"] = best * 1e3;
    state.counters["load_parse_ms"] = baseline * 1e3;
    state.counters["x_load_parse"] = best / baseline;
}

void BM_IndexWithThumbnail(benchmark::State& state) {
    measure_index(state, [](const kestrova::App& app) {
        benchmark::DoNotOptimize(kestrova::index_image_capture(
            app, "capture-20250102-030405-006", "/tmp/capture.png", "2025-01-02T03:04:05.006+02:00",
            kestrova::CaptureSource::Region, picture(), std::nullopt));
    });
}

void BM_IndexWithoutThumbnail(benchmark::State& state) {
    measure_index(state, index_video);
}

// A fixed five iterations, so each minimum is taken over the same number of runs at every catalog
// size.
BENCHMARK(BM_ListPage)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(50'000)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexWithThumbnail)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(50'000)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexWithoutThumbnail)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(50'000)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
