// The History view in the real program with a catalog of 10,000 captures, as a user meets it:
// from the press on the History tab to its first 60 cards painted, a filter change to its
// repaint, and the grid, after two "show more" presses, scrolled to its end one frame at a
// time and then back to the top (the longest frame each way). Each round is a fresh start of the
// program, so the view always begins with an empty list, and the times are taken inside the page
// (through WebKit's inspector) with the page's own clock. The baselines, measured in the same page
// and run: the list command's round trip alone (the whole catalog's data, asked for last, when the
// view's own reads of it are over) and an idle frame. KESTROVA_PROGRAM names another build of
// the program to run instead of this tree's. It needs a session bus (run it under
// dbus-run-session).
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../tests/integration/app/page_inspector.h"
#include "../tests/integration/app/program_home.h"
#include "../tests/integration/capture/private_x_server.h"
#include "../tests/integration/services/child_process.h"
#include "catalog/records.h"
#include "png/png.h"
#include "support/figures.h"
#include "support/program_under_test.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"

namespace {

using kestrova::bench::median;

namespace fs = std::filesystem;
using kestrova::test::ChildProcess;
using kestrova::test::PageInspector;
using kestrova::test::PrivateXServer;
using kestrova::test::ProgramHome;

constexpr int kRounds = 5;
constexpr int kRecords = 10'000;

// A thumbnail like a screenshot's: a desktop with windows and lines of "text", 640 × 360.
std::vector<uint8_t> busy_thumbnail() {
    kestrova::CapturedFrame frame;
    frame.width = 640;
    frame.height = 360;
    frame.rgba.resize(size_t(frame.width) * frame.height * 4);
    for (uint32_t y = 0; y < frame.height; ++y) {
        for (uint32_t x = 0; x < frame.width; ++x) {
            uint8_t* pixel = &frame.rgba[(size_t(y) * frame.width + x) * 4];
            const bool window = x > 60 && x < 560 && y > 40 && y < 330;
            const bool title = window && y < 58;
            const bool text =
                window && !title && (y / 6) % 3 == 0 && ((x * 7 + y * 3) / 23) % 5 != 0;
            const uint8_t band = uint8_t(32 + (y / 4) % 32);
            pixel[0] = title ? 48 : text ? 32 : window ? 244 : band;
            pixel[1] = title ? 96 : text ? 32 : window ? 244 : uint8_t(band + 26);
            pixel[2] = title ? 160 : text ? 32 : window ? 244 : uint8_t(band + 60);
            pixel[3] = 255;
        }
    }
    auto png = kestrova::encode_png(frame, kestrova::CompressionChoice::Default);
    return png ? std::move(*png) : std::vector<uint8_t>{};
}

std::string rfc3339(std::time_t when) {
    char text[32];
    std::tm fields{};
    gmtime_r(&when, &fields);
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000+00:00", &fields);
    return text;
}

// 10,000 records over four weeks, every tenth a recording and every seventh in the cloud; the
// files are hard links of one picture and one thumbnail, so the folder is cheap to make.
bool write_catalog(const ProgramHome& home) {
    const fs::path captures = home.data_folder() / "captures" / "bench";
    const fs::path thumbnails = home.data_folder() / "thumbnails";
    fs::create_directories(captures);
    fs::create_directories(thumbnails);
    const auto thumbnail = busy_thumbnail();
    if (thumbnail.empty()) {
        return false;
    }
    kestrova::test::write_file(captures / "picture.png",
                               std::string(thumbnail.begin(), thumbnail.end()));
    kestrova::test::write_file(thumbnails / "thumbnail.png",
                               std::string(thumbnail.begin(), thumbnail.end()));
    const std::time_t now = std::time(nullptr);
    std::vector<kestrova::CaptureRecord> records;
    for (int i = 0; i < kRecords; ++i) {
        kestrova::CaptureRecord record;
        record.id = "bench-" + std::to_string(100000 + i);
        const fs::path file = captures / (record.id + ".png");
        const fs::path thumb = thumbnails / (record.id + ".png");
        fs::create_hard_link(captures / "picture.png", file);
        fs::create_hard_link(thumbnails / "thumbnail.png", thumb);
        record.file_path = file.string();
        record.thumbnail_path = thumb.string();
        record.width = 1920;
        record.height = 1080;
        record.created_at = rfc3339(now - std::time_t(i) * 240);
        record.source = kestrova::CaptureSource::Region;
        record.favorite = i % 13 == 0;
        if (i % 10 == 0) {
            record.kind = kestrova::CaptureKind::Video;
            record.duration_seconds = 42;
        }
        if (i % 7 == 0) {
            record.cloud =
                kestrova::CloudCopy{"up-" + record.id, "https://share.example/s/" + record.id,
                                    std::nullopt, std::nullopt};
        }
        records.push_back(std::move(record));
    }
    kestrova::test::write_file(home.data_folder() / "captures.json",
                               kestrova::serialize_catalog(records));
    return true;
}

// One round in the page; its answer is a JSON object of milliseconds.
constexpr char kRound[] = R"((async () => {
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve))
  const painted = async () => { await frame(); await frame() }
  const until = async (done) => { while (!done()) await frame(); await frame() }
  while (document.querySelectorAll('.ui-tabs__item').length < 3) await frame()
  const tabs = document.querySelectorAll('.ui-tabs__item')
  // The idle frame: the median of a run of frames, as the first interval after a wait can be
  // cut short by where the wait ended in the display's period.
  const idleFrames = []
  let idleFrom = await frame()
  while (idleFrames.length < 31) {
    const now = await frame()
    idleFrames.push(now - idleFrom)
    idleFrom = now
  }
  const idle = idleFrames.sort((a, b) => a - b)[15]

  let start = performance.now()
  tabs[1].click()
  await until(() => document.querySelectorAll('.history-card').length === 60)
  const show = performance.now() - start

  // Coming back: the store still holds the list, so the cards show before the reload answers.
  tabs[2].click()
  await until(() => !document.querySelector('.history-view'))
  start = performance.now()
  tabs[1].click()
  await until(() => document.querySelectorAll('.history-card').length === 60)
  const again = performance.now() - start
  await new Promise((resolve) => setTimeout(resolve, 1000))

  const filters = document.querySelectorAll('.history-sidebar__item')
  start = performance.now()
  filters[3].click()
  await painted()
  const filter = performance.now() - start
  filters[0].click()
  await painted()

  for (let press = 0; press < 2; press++) {
    document.querySelector('.history-show-more').click()
    await painted()
  }
  const cards = document.querySelectorAll('.history-card').length
  const content = document.querySelector('.history-content')
  // The longest frame of a scroll by `step` pixels a frame until `done`.
  const scrolled = async (step, done) => {
    let longest = 0
    let last = await frame()
    while (!done()) {
      content.scrollTop += step
      const now = await frame()
      longest = Math.max(longest, now - last)
      last = now
    }
    return longest
  }
  const worst = await scrolled(90, () => content.scrollTop + content.clientHeight >= content.scrollHeight - 1)
  // Back to the top a second later, over cards that scrolled out of view on the way down.
  await new Promise((resolve) => setTimeout(resolve, 1000))
  const worstBack = await scrolled(-90, () => content.scrollTop <= 0)

  // Alone: the view's own reads of the list are long over.
  start = performance.now()
  await window.__KESTROVA__.invoke('list_captures_command', {})
  const list = performance.now() - start
  return { idle, show, again, list, filter, worst, worstBack, cards }
})())";

void BM_HistoryWithTenThousandCaptures(benchmark::State& state) {
    if (!kestrova::bench::has_session_bus()) {
        state.SkipWithError(kestrova::bench::kNoSessionBus);
        return;
    }
    PrivateXServer server("1920x1080x24");
    if (!server.started()) {
        state.SkipWithError("no X server of its own");
        return;
    }
    ProgramHome home;
    home.write_settings(kestrova::test::kSaveLocallySettings);
    if (!write_catalog(home)) {
        state.SkipWithError("could not write the catalog");
        return;
    }
    std::vector<double> idle, show, again, list, filter, worst, worst_back;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            PageInspector page;
            ChildProcess program(kestrova::bench::with_program_under_test(
                home.command(server.display_name(), {page.environment()})));
            if (!page.connect()) {
                state.SkipWithError("the program's page could not be inspected");
                return;
            }
            const std::string text = page.evaluate(kRound);
            const auto answer = nlohmann::json::parse(text, nullptr, false);
            program.send_signal(SIGTERM);
            program.wait();
            if (!answer.is_object() || answer.value("cards", 0) != 180) {
                state.SkipWithError(("a round did not finish: " + text).c_str());
                return;
            }
            idle.push_back(answer["idle"]);
            show.push_back(answer["show"]);
            again.push_back(answer["again"]);
            list.push_back(answer["list"]);
            filter.push_back(answer["filter"]);
            worst.push_back(answer["worst"]);
            worst_back.push_back(answer["worstBack"]);
        }
    }
    state.counters["show_ms"] = median(show);
    state.counters["show_again_ms"] = median(again);
    state.counters["filter_ms"] = median(filter);
    state.counters["worst_frame_ms"] = median(worst);
    state.counters["worst_frame_back_ms"] = median(worst_back);
    state.counters["list_ms"] = median(list);
    state.counters["idle_frame_ms"] = median(idle);
    state.counters["x_show_vs_list"] = median(show) / median(list);
    state.counters["x_filter_vs_frame"] = median(filter) / median(idle);
    state.counters["x_worst_vs_frame"] = median(worst) / median(idle);
    state.counters["x_worst_back_vs_frame"] = median(worst_back) / median(idle);
}

BENCHMARK(BM_HistoryWithTenThousandCaptures)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
