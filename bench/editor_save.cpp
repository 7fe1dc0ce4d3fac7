// Saving from the editor in the real program, as a user meets it: a busy 3840 × 2160 capture
// with a few annotations (a blur, a pixelate box, shapes and a text), from the press on Save to
// the command's answer (which comes once the PNG file is on disk), and the page's own timing
// line "[editor-export] … render {r} ms, native {n} ms"; then a live drag of a 1000 × 600
// blur box, from each pointer step's change to its preview redrawn. The times are taken inside
// the page (through WebKit's inspector) with the page's clock. Baselines, measured in the same
// run: this process encoding the same picture as PNG (the work no save can skip), and the same
// drag of a rectangle, which redraws no preview.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../tests/integration/app/page_inspector.h"
#include "../tests/integration/app/program_home.h"
#include "../tests/integration/capture/private_x_server.h"
#include "../tests/integration/services/child_process.h"
#include "png/png.h"
#include "support/figures.h"
#include "support/session_bus.h"

namespace {

using kestrova::bench::median;

namespace fs = std::filesystem;
using kestrova::test::ChildProcess;
using kestrova::test::PageInspector;
using kestrova::test::PrivateXServer;
using kestrova::test::ProgramHome;

constexpr uint32_t kWidth = 3840;
constexpr uint32_t kHeight = 2160;
constexpr int kSaves = 7;

// A desktop: banded wallpaper, windows with title bars and lines of "text".
kestrova::CapturedFrame busy_picture() {
    kestrova::CapturedFrame frame{{}, kWidth, kHeight};
    frame.rgba.resize(size_t(kWidth) * kHeight * 4);
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            uint8_t* pixel = &frame.rgba[(size_t(y) * kWidth + x) * 4];
            const bool window = (x / 960) % 2 == (y / 720) % 2 && x % 960 > 40 && y % 720 > 30;
            const bool title = window && y % 720 < 70;
            const bool text = window && !title && (y / 9) % 3 == 0 && ((x * 7 + y * 3) / 37) % 5;
            const uint8_t band = uint8_t(32 + (y / 8) % 32);
            pixel[0] = title ? 48 : text ? 32 : window ? 244 : band;
            pixel[1] = title ? 96 : text ? 32 : window ? 244 : uint8_t(band + 26);
            pixel[2] = title ? 160 : text ? 32 : window ? 244 : uint8_t(band + 60);
            pixel[3] = 255;
        }
    }
    return frame;
}

double encode_ms(const kestrova::CapturedFrame& frame) {
    std::vector<double> times;
    for (int round = 0; round < kSaves; ++round) {
        const auto start = std::chrono::steady_clock::now();
        auto png = kestrova::encode_png(frame, kestrova::CompressionChoice::Default);
        benchmark::DoNotOptimize(png);
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    return median(times);
}

// Opens the picture in the editor with its annotations, saves it `saves` times and drags a
// blur and a rectangle; answers the times in milliseconds as a JSON object.
std::string rounds_script(const fs::path& picture) {
    return R"((async () => {
  const stores = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve))
  const settled = () => new Promise((resolve) => setTimeout(resolve, 0))
  while (!stores.get('settings').loaded) await frame()
  stores.get('capture').setCurrentCapture({ id: 'bench-capture', filePath: )" +
           nlohmann::json(picture.string()).dump() + R"(, width: 3840, height: 2160,
    scaleFactor: 1, monitorId: 'Primary monitor@0,0', createdAt: '2026-01-01T12:00:00+00:00', afterAction: 'open-editor' })
  stores.get('navigation').setView('editor')
  let image = null
  while (!(image = document.querySelector('.editor-viewport-scene img')) || !image.complete || image.naturalWidth !== 3840) await frame()
  const editor = stores.get('editor')
  const style = { color: '#FF3B30', stroke: 4 }
  editor.commit((document) => document.annotations.push(
    { id: 'blur', type: 'blur', x: 400, y: 300, width: 1000, height: 600, strength: 8, ...style, zIndex: 0 },
    { id: 'pixelate', type: 'pixelate', x: 2000, y: 900, width: 600, height: 400, strength: 14, ...style, zIndex: 1 },
    { id: 'rect', type: 'rectangle', x: 300, y: 1200, width: 900, height: 500, ...style, zIndex: 2 },
    { id: 'arrow', type: 'arrow', x: 1600, y: 1600, x2: 2400, y2: 1100, width: 800, height: 500, ...style, zIndex: 3 },
    { id: 'text', type: 'text', x: 2800, y: 300, width: 600, height: 0, text: 'Look here: the numbers in this column', fontSize: 32, color: '#111111', stroke: 0, zIndex: 4 }))
  editor.selectedId = null
  await frame(); await frame()

  const save = document.querySelector('.editor-footer__save')
  const saves = []
  for (let round = 0; round < )" +
           std::to_string(kSaves) + R"(; round++) {
    const start = performance.now()
    save.click()
    await settled()
    while (save.disabled) await new Promise((resolve) => setTimeout(resolve, 2))
    saves.push(performance.now() - start)
  }

  const drag = async (id) => {
    const times = []
    for (let step = 0; step < 30; step++) {
      await frame()
      const start = performance.now()
      const box = editor.document.annotations.find((a) => a.id === id)
      editor.updateAnnotation(id, { x: box.x + 3, y: box.y + 2, width: box.width, height: box.height })
      await settled()
      times.push(performance.now() - start)
    }
    return times.sort((a, b) => a - b)[15]
  }
  editor.beginGesture()
  const blurDrag = await drag('blur')
  const rectangleDrag = await drag('rect')
  editor.endGesture()
  return { saves, blurDrag, rectangleDrag }
})())";
}

// The "[editor-export]" lines' render and native times.
std::pair<std::vector<double>, std::vector<double>> export_lines(const fs::path& log) {
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    static const std::regex line(
        R"(\[editor-export\] save_editor_png_command 3840x2160: render (\d+) ms, native (\d+) ms)");
    std::vector<double> render;
    std::vector<double> native;
    for (std::sregex_iterator it(all.begin(), all.end(), line), end; it != end; ++it) {
        render.push_back(std::stod((*it)[1]));
        native.push_back(std::stod((*it)[2]));
    }
    return {render, native};
}

void BM_EditorSaveInTheProgram(benchmark::State& state) {
    if (!kestrova::bench::has_session_bus()) {
        state.SkipWithError(kestrova::bench::kNoSessionBus);
        return;
    }
    PrivateXServer server("1920x1080x24");
    if (!server.started()) {
        state.SkipWithError("no X server of its own");
        return;
    }
    const auto picture = busy_picture();
    const double baseline = encode_ms(picture);
    ProgramHome home;
    home.write_settings(
        R"({"afterCaptureAction": "open-editor", "selectionConfirmationMode": "immediate", "keepLocal": true, "locale": "en"})");
    nlohmann::json answer;
    for (auto _ : state) {
        PageInspector page;
        ChildProcess program(home.command(server.display_name(), {page.environment()}));
        if (!page.connect()) {
            state.SkipWithError("the program's page could not be inspected");
            return;
        }
        // Written once the program runs: its start empties this cache folder.
        const fs::path folder = home.home / "cache" / "com.kestrova.app" / "editor-sessions";
        fs::create_directories(folder);
        const fs::path file = folder / "bench-capture.png";
        auto png = kestrova::encode_png(picture, kestrova::CompressionChoice::Fast);
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
        answer = nlohmann::json::parse(page.evaluate(rounds_script(file)), nullptr, false);
        program.send_signal(SIGTERM);
        program.wait();
    }
    const auto [render, native] = export_lines(home.log_file());
    if (!answer.is_object() || answer["saves"].size() != kSaves || render.size() != kSaves) {
        state.SkipWithError("the saves did not finish");
        return;
    }
    const double press_to_file = median(answer["saves"].get<std::vector<double>>());
    state.counters["press_to_file_ms"] = press_to_file;
    state.counters["render_ms"] = median(render);
    state.counters["native_ms"] = median(native);
    state.counters["png_encode_ms"] = baseline;
    state.counters["x_save_vs_encode"] = press_to_file / baseline;
    state.counters["x_save_vs_600ms"] = press_to_file / 600;
    state.counters["blur_drag_ms"] = answer["blurDrag"].get<double>();
    state.counters["rectangle_drag_ms"] = answer["rectangleDrag"].get<double>();
    state.counters["x_blur_drag_vs_33ms"] = answer["blurDrag"].get<double>() / 33;
}

BENCHMARK(BM_EditorSaveInTheProgram)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
