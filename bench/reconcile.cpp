// The start-up reconciliation against catalogs of 1,000, 10,000 and 50,000 records whose files
// are all there: "adopt_ms" with 1,000 stray 1080p capture PNGs of the busy screen
// (support/busy_screen.h, saved at the Default level) to adopt, each decoded and given its real
// thumbnail, and 100 finished recordings, the best of three runs; "ms" the run at the next
// start, when every file is known and nothing changes. Beside a plain parse of the same catalog
// measured in the same run (x_load_parse), and one picture's adoption work (decode and thumbnail)
// on one thread: the adoption beside that work spread over the usable CPUs (x_one_picture_per_cpu,
// 1 when the CPUs share it perfectly). The stray files are hard links to one file, so they come
// from the page cache. Targets: adopting the 1,000 within 1.5 s.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "catalog/catalog_file.h"
#include "catalog/reconcile.h"
#include "catalog/thumbnail.h"
#include "png/png.h"
#include "support/busy_screen.h"
#include "system/cpu_count.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr size_t kStrayPictures = 1'000;
constexpr size_t kStrayRecordings = 100;

void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string u32(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string box(const std::string& type, const std::string& payload) {
    return u32(static_cast<uint32_t>(payload.size() + 8)) + type + payload;
}

// A small finished recording: file type, media data, then the movie box with its header.
std::string finished_mp4() {
    const std::string mvhd =
        box("mvhd", std::string(12, '\0') + u32(1000) + u32(12'000) + std::string(80, '\0'));
    const std::string tkhd =
        box("tkhd", std::string(76, '\0') + u32(1920u << 16) + u32(1080u << 16));
    return box("ftyp", "isom") + box("mdat", std::string(4096, 'x')) +
           box("moov", mvhd + box("trak", tkhd));
}

struct Folders {
    kestrova::App app;
    fs::path recordings;
    fs::path stray;  // the picture every stray file links to
    std::string catalog_bytes;
    size_t total = 0;

    explicit Folders(size_t known) {
        std::string pattern = (fs::temp_directory_path() / "kestrova-bench-XXXXXX").string();
        const fs::path root = mkdtemp(pattern.data());
        app.folders.data = root / "data";
        recordings = root / "Pictures" / "Kestrova";
        const fs::path day = app.folders.data / "captures" / "2025-01-02";
        const fs::path known_file = root / "known.png";
        write(known_file, "");
        std::vector<kestrova::CaptureRecord> records;
        for (size_t i = 0; i < known; ++i) {
            kestrova::CaptureRecord record;
            record.id = "known-" + std::to_string(i);
            record.file_path = (day / (record.id + ".png")).string();
            fs::create_directories(day);
            fs::create_hard_link(known_file, record.file_path);
            record.thumbnail_path =
                (app.folders.data / "thumbnails" / (record.id + ".png")).string();
            record.width = 1920;
            record.height = 1080;
            record.created_at = "2025-01-02T03:04:05.006+02:00";
            records.push_back(std::move(record));
        }
        const auto png = kestrova::encode_png(kestrova::bench::busy_screen(),
                                              kestrova::CompressionChoice::Default);
        stray = root / "stray.png";
        write(stray, std::string(png->begin(), png->end()));
        for (size_t i = 0; i < kStrayPictures; ++i) {
            // Named like the program's captures: "capture-YYYYMMDD-HHMMSS-mmm".
            fs::create_hard_link(
                stray, day / ("capture-20250102-" + std::to_string(100000 + i / 900) + "-" +
                              std::to_string(100 + i % 900) + ".png"));
        }
        for (size_t i = 0; i < kStrayRecordings; ++i) {
            write(recordings / ("video-20250102-03" + std::to_string(1000 + i) + ".mp4"),
                  finished_mp4());
        }
        if (!kestrova::save_catalog(app, records)) {
            std::abort();
        }
        catalog_bytes = kestrova::serialize_catalog(records);
        total = known + kStrayPictures + kStrayRecordings;
    }
    ~Folders() { fs::remove_all(app.folders.data.parent_path()); }

    // Rewrites the catalog as a fresh start finds it: written by an earlier run.
    void rewrite(const std::string& bytes) const {
        write(app.folders.data / "captures.json", bytes);
    }

    std::string current() const {
        std::ifstream in(app.folders.data / "captures.json", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

double timed(const Folders& folders, benchmark::State& state) {
    const auto start = Clock::now();
    const auto total = kestrova::reconcile_catalog(
        folders.app, [&folders] { return std::optional<fs::path>(folders.recordings); });
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!total || *total != folders.total) {
        state.SkipWithError("the reconciliation did not adopt every file");
    }
    return seconds;
}

void BM_Reconcile(benchmark::State& state) {
    const Folders folders(static_cast<size_t>(state.range(0)));
    double baseline = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(kestrova::parse_catalog(folders.catalog_bytes));
        baseline = std::min(baseline, std::chrono::duration<double>(Clock::now() - start).count());
    }
    double one_picture = 1e9;
    kestrova::PngRowBuffers buffers;
    kestrova::ReducedPicture picture;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        if (!kestrova::decode_png_reduced(folders.stray, buffers, picture) ||
            !kestrova::write_thumbnail(folders.app, "baseline", picture.thumbnail,
                                       kestrova::EncodeThreads::Calling)) {
            state.SkipWithError("the baseline picture could not be adopted");
            return;
        }
        one_picture =
            std::min(one_picture, std::chrono::duration<double>(Clock::now() - start).count());
    }
    double adopt = 1e9;
    double best = 1e9;
    for (auto _ : state) {
        // The best of three adoptions, each from the catalog without the strays and without
        // thumbnails: on a machine shared with other work one run is easily slowed.
        for (int round = 0; round < 3; ++round) {
            state.PauseTiming();
            folders.rewrite(folders.catalog_bytes);
            fs::remove_all(folders.app.folders.data / "thumbnails");
            state.ResumeTiming();
            adopt = std::min(adopt, timed(folders, state));
        }
        state.PauseTiming();
        folders.rewrite(folders.current());
        state.ResumeTiming();
        best = std::min(best, timed(folders, state));
    }
    state.counters["adopt_ms"] = adopt * 1e3;
    state.counters["adopt_ms_per_picture"] = adopt * 1e3 / kStrayPictures;
    state.counters["one_picture_ms"] = one_picture * 1e3;
    state.counters["x_one_picture_per_cpu"] =
        adopt / (one_picture * kStrayPictures / kestrova::usable_cpu_count());
    state.counters["ms"] = best * 1e3;
    state.counters["load_parse_ms"] = baseline * 1e3;
    state.counters["x_load_parse"] = best / baseline;
}

BENCHMARK(BM_Reconcile)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(50'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
