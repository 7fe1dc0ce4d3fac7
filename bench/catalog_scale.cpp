// The catalog at 200,000 records (years of captures, about 60 MB of "captures.json"), every
// file there: the start-up reconciliation in a fresh process with that process's peak memory,
// History's first page after it and in a fresh process that has not read the file yet, and in this
// one a favourite toggle and the index of one busy screen (support/busy_screen.h) with its real
// thumbnail. Beside baselines measured in the same run: reading the file's bytes and writing them
// once through the program's file writer. Targets: peak memory within 4x the file, start-up within
// 5 s, first page within 100 ms, a toggle or one index within 1 s.
//
//   bench_catalog_scale            the whole measurement
//   bench_catalog_scale --start-up DATA | --first-page DATA    one fresh-process step
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "catalog/catalog.h"
#include "catalog/catalog_file.h"
#include "catalog/reconcile.h"
#include "support/busy_screen.h"
#include "system/private_files.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr size_t kRecords = 200'000;

template <typename Operation>
double ms_of(Operation operation) {
    const auto start = Clock::now();
    operation();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// "capture-2025MMDD-HHMMSS-mmm", a thousand a day.
std::string record_id(size_t i) {
    const size_t day = i / 1000;
    return fmt::format("capture-2025{:02}{:02}-{:02}{:02}{:02}-{:03}", 1 + day / 28 % 12,
                       1 + day % 28, i % 1000 / 60, i % 60, i % 1000 % 60, i % 1000);
}

struct Program {
    kestrova::App app;
    explicit Program(const fs::path& data) { app.folders.data = data; }
};

// Records like years of use: a third shared to the cloud, some favourites and titles; the
// files of one day hard links to one small file, so that every record's file is there.
void make_catalog(const fs::path& data) {
    std::vector<kestrova::CaptureRecord> records;
    records.reserve(kRecords);
    for (size_t i = 0; i < kRecords; ++i) {
        kestrova::CaptureRecord record;
        record.id = record_id(i);
        const size_t day = i / 1000;
        const fs::path folder = data / "captures" / fmt::format("day-{}", day);
        record.file_path = (folder / (record.id + ".png")).string();
        const fs::path known = folder / "known";
        if (i % 1000 == 0) {
            fs::create_directories(folder);
            std::ofstream(known, std::ios::binary) << "x";
        }
        fs::create_hard_link(known, record.file_path);
        record.thumbnail_path = (data / "thumbnails" / (record.id + ".png")).string();
        record.width = 1920;
        record.height = 1080;
        record.created_at = fmt::format("2025-{:02}-{:02}T03:04:05.{:03}+02:00", 1 + day / 28 % 12,
                                        1 + day % 28, i % 1000);
        record.source = kestrova::CaptureSource::Region;
        record.favorite = i % 7 == 0;
        if (i % 11 == 0) {
            record.title = "Quarterly figures, draft " + std::to_string(i);
        }
        if (i % 3 == 0) {
            record.cloud = kestrova::CloudCopy{
                "upload-" + std::to_string(i), "https://kestrova.app/s/" + std::to_string(i),
                "2099-01-01T00:00:00Z", "https://kestrova.app/t/" + std::to_string(i)};
        }
        records.push_back(std::move(record));
    }
    if (!kestrova::save_catalog(Program(data).app, std::move(records))) {
        std::abort();
    }
}

// One step in this fresh process, its times in milliseconds on standard output: the start-up's
// catalog thread (none for --first-page) and then History's first page of 50.
int run_step(const std::string& step, const fs::path& data) {
    const Program program(data);
    const kestrova::App& app = program.app;
    double reconcile_ms = 0;
    if (step == "--start-up") {
        reconcile_ms = ms_of([&] { kestrova::catalog_startup_thread(app, {}); });
    }
    const double page_ms = ms_of([&] { kestrova::list_captures(app, 0, 50); });
    fmt::print("times {} {}\n", reconcile_ms, page_ms);
    return 0;
}

struct FreshRun {
    double ms = 0;
    double page_ms = 0;
    double peak_mb = 0;
};

// The step in a child process; its peak resident memory from the kernel's accounting.
FreshRun fresh(const std::string& self, const std::string& step, const fs::path& data) {
    FILE* child = popen(fmt::format("'{}' {} '{}'", self, step, data.string()).c_str(), "r");
    // Its log lines come first; the times are the last line.
    char line[512] = {};
    bool answered = false;
    while (child && fgets(line, sizeof line, child)) {
        answered = std::string_view(line).starts_with("times ");
    }
    if (!child || pclose(child) != 0 || !answered) {
        std::abort();
    }
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    double ms = 0;
    double page_ms = 0;
    if (std::sscanf(line, "times %lf %lf", &ms, &page_ms) != 2) {
        std::abort();
    }
    return {ms, page_ms, static_cast<double>(usage.ru_maxrss) / 1024};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3) {
        return run_step(argv[1], argv[2]);
    }
    std::string pattern = (fs::temp_directory_path() / "kestrova-bench-XXXXXX").string();
    const fs::path root = mkdtemp(pattern.data());
    const fs::path data = root / "data";
    make_catalog(data);
    const fs::path file = data / "captures.json";
    const double file_mb = static_cast<double>(fs::file_size(file)) / (1024 * 1024);

    std::string bytes;
    const double read_ms = ms_of([&] {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    });
    const double write_ms =
        ms_of([&] { (void)kestrova::write_private_file(root / "copy.json", bytes); });

    const FreshRun start_up = fresh(argv[0], "--start-up", data);
    const FreshRun first_page = fresh(argv[0], "--first-page", data);

    const Program program(data);
    const kestrova::App& app = program.app;
    kestrova::list_captures(app, 0, 50);  // as after the start-up: the file is read once
    double toggle_ms = 1e9;
    for (int i = 0; i < 3; ++i) {
        toggle_ms = std::min(
            toggle_ms, ms_of([&] {
                if (!kestrova::set_capture_favorite(app, record_id(kRecords / 2), i % 2 == 0)) {
                    std::abort();
                }
            }));
    }
    const kestrova::CapturedFrame picture = kestrova::bench::busy_screen();
    double index_ms = 1e9;
    for (int i = 0; i < 3; ++i) {
        index_ms = std::min(index_ms, ms_of([&] {
                                if (!kestrova::index_image_capture(
                                        app, fmt::format("capture-20260101-000000-00{}", i),
                                        "/tmp/capture.png", "2026-01-01T00:00:00.000+02:00",
                                        kestrova::CaptureSource::Region, picture, std::nullopt)) {
                                    std::abort();
                                }
                            }));
    }

    fmt::print("catalog of {} records, {:.1f} MB; baselines: read {:.0f} ms, write {:.0f} ms\n",
               kRecords, file_mb, read_ms, write_ms);
    fmt::print("  start-up  {:7.0f} ms  ({:5.1f} x read)    target 5000 ms\n", start_up.ms,
               start_up.ms / read_ms);
    fmt::print("  peak      {:7.0f} MB  ({:5.2f} x file)    target 4 x file\n", start_up.peak_mb,
               start_up.peak_mb / file_mb);
    fmt::print("  1st page  {:7.1f} ms  ({:5.2f} x read)    target 100 ms, after the start-up\n",
               start_up.page_ms, start_up.page_ms / read_ms);
    fmt::print("  1st page  {:7.0f} ms  ({:5.1f} x read)    in a process that has not read it\n",
               first_page.page_ms, first_page.page_ms / read_ms);
    fmt::print("  favourite {:7.0f} ms  ({:5.1f} x write)   target 1000 ms\n", toggle_ms,
               toggle_ms / write_ms);
    fmt::print("  index     {:7.0f} ms  ({:5.1f} x write)   target 1000 ms, with thumbnail\n",
               index_ms, index_ms / write_ms);
    fs::remove_all(root);
    return 0;
}
