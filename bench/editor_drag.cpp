// Dragging one annotation in the editor, in WebKitGTK with the program's own page: a busy
// 3840 x 2160 capture holding 200 annotations (50 texts, 50 pens of 500 points, 100 other
// shapes) against the same capture holding only the dragged one, measured in the same run.
// Each sample is one pointer move, dispatched at the start of a frame, until that frame has
// been laid out and painted (a task posted from the frame's callbacks runs after the paint).
// The medians print as the busy drag's ratio to the lone one and against the 16 ms target.
// Needs an X display (run it under xvfb-run).

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <vector>

#include "platform/gtk/gtk_shell.h"
#include "png/png.h"
#include "support/figures.h"
#include "support/page_script.h"

namespace {

using kestrova::bench::median;

using namespace kestrova;
namespace fs = std::filesystem;

// The page's script repeats this size as a literal 3840 when it turns image points into screen
// points, so a new width has to be changed there and in the image wait in main as well.
constexpr uint32_t kWidth = 3840;
constexpr uint32_t kHeight = 2160;

// Global because the benchmark functions receive only their State. main fills it before the first
// script runs and empties it before deleting the folders, and run_in_page dereferences it
// unchecked.
std::unique_ptr<GtkShell> g_shell;
// Keyed "lone" and "busy". BM_drag writes an entry only for a drag that really moved the
// annotation.
std::map<std::string, double> g_median_ms;
// The page asks for the shortcuts' statuses once it listens to every event.
bool g_page_listens = false;

// The body is the inside of a function: it may await, and what it returns comes back as text,
// which callers compare with "true" or parse as a number.
std::string run_in_page(const std::string& body) {
    return kestrova::bench::run_in_page(*g_shell, body);
}

// Has no time limit: it returns only once the condition holds. Boolean() turns an element, null or
// undefined into a plain true or false, so the text comparison works.
void wait_in_page(const std::string& condition) {
    while (run_in_page("return Boolean(" + condition + ")") != "true") {
        // FALSE handles an event that is ready without sleeping, so the condition is soon asked
        // again even when the page is quiet.
        g_main_context_iteration(nullptr, FALSE);
    }
}

// A desktop-like picture: banded wallpaper, windows with title bars and rows of "text".
CapturedFrame busy_picture() {
    CapturedFrame frame{std::vector<uint8_t>(size_t(kWidth) * kHeight * 4), kWidth, kHeight};
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            uint8_t* pixel = &frame.rgba[(size_t(y) * kWidth + x) * 4];
            // A checkerboard of 640 x 540 cells: a cell is a window when its column and row are
            // both even or both odd. Pixel (700, 600) is in column 1, row 1, so window; (700, 100)
            // is in column 1, row 0, so wallpaper.
            const bool window = (x / 640) % 2 == (y / 540) % 2;
            // Ink falls only in the first 10 rows of every 18, and the remainder by 23 breaks it
            // up along the row: at y = 0, x = 0 gives 0 and is ink, while x = 3 gives 21 and is
            // background.
            const bool text = window && (y % 18) < 10 && ((x * 7 + y) % 23) < 15;
            // The wallpaper's red steps every 8 rows through 32 to 63, so row 100 gets 32 + 12 =
            // 44.
            pixel[0] = text ? 30 : window ? 236 : uint8_t(32 + (y / 8) % 32);
            pixel[1] = text ? 34 : window ? 238 : uint8_t(58 + (x / 16) % 40);
            pixel[2] = text ? 40 : window ? 242 : 92;
            pixel[3] = 255;
        }
    }
    return frame;
}

// The page's helpers: the editor store, a document of `count` annotations, and one pointer
// move timed until its frame is painted.
constexpr const char* kPageHelpers = R"js(
  const editor = () => document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('editor')
  // Synthetic pointers are not active pointers: capturing them would throw.
  Element.prototype.setPointerCapture = () => {}
  Element.prototype.hasPointerCapture = () => false
  const words = 'the quick brown fox jumps over the lazy dog while the editor keeps every mark in place'.split(' ')
  window.__bench = {
    editor,
    fill(busy) {
      const list = []
      const add = (fields) => list.push({ id: 'a' + list.length, color: '#FF3B30', stroke: 4, zIndex: list.length, ...fields })
      add({ type: 'rectangle', x: 1800, y: 1000, width: 240, height: 160 })
      for (let i = 0; busy && i < 50; i++) {
        add({ type: 'text', x: 60 + (i % 10) * 370, y: 80 + Math.floor(i / 10) * 400, width: 300, height: 0, stroke: 0,
              fontSize: 24, text: Array.from({ length: 24 }, (_, w) => words[(w + i) % words.length]).join(' ') })
        const points = []
        for (let p = 0; p < 500; p++) points.push(100 + (i % 10) * 370 + p * 0.6, 300 + Math.floor(i / 10) * 400 + 40 * Math.sin(p / 12))
        add({ type: 'pen', ...bounds(points), points })
        add({ type: 'arrow', x: 80 + i * 70, y: 2000, width: 60, height: 90, x2: 140 + i * 70, y2: 1910 })
        add({ type: 'ellipse', x: 90 + i * 70, y: 1700, width: 50, height: 40 })
      }
      const store = editor()
      store.commit((document) => { document.annotations = list })
      store.tool = 'select'
      store.selectedId = 'a0'
    },
    async press() {
      await nextFrame()
      const hit = document.querySelector('[data-id="a0"] .editor-annotation__hit')
      hit.dispatchEvent(pointer('pointerdown', 1800, 1080))
    },
    move(step) {
      const surface = document.querySelector('.editor-interaction')
      return new Promise((resolve) => requestAnimationFrame(() => {
        const start = performance.now()
        surface.dispatchEvent(pointer('pointermove', 1800 + (step % 400) * 3, 1080 + (step % 200)))
        const channel = new MessageChannel()
        channel.port1.onmessage = () => resolve(performance.now() - start)
        channel.port2.postMessage(0)
      }))
    },
    release() {
      document.querySelector('.editor-interaction').dispatchEvent(pointer('pointerup', 1800, 1080))
    },
  }
  function bounds(points) {
    const xs = points.filter((_, i) => i % 2 === 0), ys = points.filter((_, i) => i % 2 === 1)
    return { x: Math.min(...xs), y: Math.min(...ys), width: Math.max(...xs) - Math.min(...xs), height: Math.max(...ys) - Math.min(...ys) }
  }
  function nextFrame() { return new Promise((resolve) => requestAnimationFrame(() => resolve())) }
  // An image point as the pointer's place on screen.
  function pointer(type, x, y) {
    const box = document.querySelector('.editor-interaction').getBoundingClientRect()
    const scale = box.width / 3840
    return new PointerEvent(type, { bubbles: true, cancelable: true, button: 0, buttons: 1, pointerId: 1,
      clientX: box.left + x * scale, clientY: box.top + y * scale })
  }
  return 1
)js";

// One press, many moves, one release: the samples all belong to a single continuing drag. The
// order matters, since the press needs the filled document and the moves need the open gesture.
void BM_drag(benchmark::State& state, bool busy, const char* name) {
    // Replaces the whole annotation list, so nothing from an earlier run remains and the rectangle
    // a0 starts at x = 1800 again.
    run_in_page(std::string("window.__bench.fill(") + (busy ? "true" : "false") + "); return 1");
    // Waits a frame first, so that a0's element exists, then dispatches straight to it;
    // annotations lying above a0 cannot intercept the press.
    run_in_page("await window.__bench.press(); return 1");
    std::vector<double> times;
    int step = 0;
    for (auto _ : state) {
        // The step is raised before use, so the first move already leaves the press point: step 1
        // goes to (1803, 1081), step 61 to (1983, 1141). The page would wrap x only at step 400
        // and y at step 200.
        times.push_back(std::stod(
            run_in_page("return await window.__bench.move(" + std::to_string(++step) + ")")));
        // The page answers in milliseconds and the library takes seconds. Only this time is
        // reported, so the cost of calling into the page stays out.
        state.SetIterationTime(times.back() / 1000.0);
    }
    run_in_page("window.__bench.release(); return 1");
    // A drag that moved nothing measured nothing.
    if (run_in_page("return window.__bench.editor().document.annotations[0].x !== 1800") !=
        "true") {
        // Returning here leaves the median unrecorded, so a failed drag does not reach the summary
        // as a fast one.
        state.SkipWithError("the annotation did not move");
        return;
    }
    g_median_ms[name] = median(times);
}

void BM_drag_lone_annotation(benchmark::State& state) {
    BM_drag(state, false, "lone");
}
// The list holds 201 entries: the dragged rectangle plus 50 rounds of a text, a pen, an arrow and
// an ellipse.
void BM_drag_among_200(benchmark::State& state) {
    BM_drag(state, true, "busy");
}

// The fixed count keeps the library from choosing its own, which also bounds how far the drag
// travels.
BENCHMARK(BM_drag_lone_annotation)->Iterations(61)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_drag_among_200)->Iterations(61)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The process id keeps simultaneous runs in separate folders.
    const fs::path home =
        fs::temp_directory_path() / ("kestrova-bench-editor-" + std::to_string(getpid()));
    AppFolders folders;
    folders.data = home / "data" / "com.kestrova.app";
    folders.cache = home / "cache" / "com.kestrova.app";
    folders.local_app_data = home / "data";
    folders.config_home = home / "config";
    const fs::path picture = folders.cache / "editor-sessions" / "bench-capture.png";
    fs::create_directories(picture.parent_path());
    const auto png = encode_png(busy_picture(), CompressionChoice::Fast);
    if (!png) {
        std::cerr << "could not encode the picture\n";
        return 1;
    }
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // page is told of it.
    std::ofstream(picture, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));

    auto manifest = generated_context();
    if (!manifest) {
        std::cerr << manifest.error() << "\n";
        return 1;
    }
    WindowOptions window;
    window.label = "main";
    window.url = "index.html";
    window.width = 1600;
    window.height = 1000;
    manifest->windows = {window};
    ShellConfig config;
    config.manifest = *manifest;
    config.folders = folders;
    // Stands in for the program's commands: every call is answered, so no promise in the page is
    // left pending. The flag latches at the first status request.
    config.invoke_handler = [](Invocation call, Responder responder) {
        const bool statuses = call.command == "get_hotkey_statuses";
        g_page_listens = g_page_listens || statuses;
        responder.resolve_json(statuses ? "[]" : "null");
    };
    auto shell = GtkShell::create(std::move(config));
    if (!shell) {
        std::cerr << shell.error() << "\n";
        return 1;
    }
    g_shell = std::move(*shell);
    // TRUE sleeps until an event arrives instead of spinning; the handler above ends the loop.
    while (!g_page_listens) {
        g_main_context_iteration(nullptr, TRUE);
    }
    wait_in_page("document.querySelector('.editor-view')");
    nlohmann::ordered_json capture = {{"id", "capture-bench"},
                                      {"filePath", picture.string()},
                                      {"width", kWidth},
                                      {"height", kHeight},
                                      {"scaleFactor", 1},
                                      {"monitorId", "Primary monitor@0,0"},
                                      {"createdAt", "2026-01-01T12:00:00+00:00"},
                                      {"afterAction", "open-editor"}};
    if (!g_shell->emit("kestrova://capture-completed", capture)) {
        std::cerr << "could not hand the capture to the page\n";
        return 1;
    }
    // The natural width shows that the full picture has loaded. The surface needs a width because
    // pointer() scales by it: at zero, every move would land on one spot.
    wait_in_page(
        "document.querySelector('.editor-viewport-scene img')?.complete &&"
        " document.querySelector('.editor-viewport-scene img').naturalWidth === 3840 &&"
        " document.querySelector('.editor-interaction').getBoundingClientRect().width > 0");
    // Installed once, before any benchmark runs; later scripts reach the helpers through
    // window.__bench.
    run_in_page(kPageHelpers);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // A benchmark that was filtered out or skipped has no entry, and the lookup then gives 0; the
    // ratio below is guarded against dividing by it.
    const double lone = g_median_ms["lone"];
    const double busy = g_median_ms["busy"];
    std::cout << "editor drag among 200 annotations on 3840x2160: median " << busy
              << " ms = " << (lone > 0 ? busy / lone : 0) << " x the lone annotation's (" << lone
              << " ms); target <= 16 ms\n";
    benchmark::Shutdown();
    // The shell goes first, while the folders it was given still exist.
    g_shell.reset();
    fs::remove_all(home);
    return 0;
}
