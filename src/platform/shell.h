#pragma once
// The desktop shell as the core sees it: the main thread, windows by label, events to pages,
// the primary monitor and leaving the event loop. Window calls may come from any thread; the
// shell carries them out on the main thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "system/result.h"

namespace kestrova {

// Errors of the shell itself, as text (the command layer wraps them into AppError).
using ShellResult = Result<void, std::string>;
template <typename T>
using ShellValue = Result<T, std::string>;

struct WindowOptions {
    std::string label;
    std::string url;     // a path inside the page bundle, e.g. "index.html?overlay=1"
    double width = 800;  // logical pixels
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> x;  // logical pixels
    std::optional<double> y;
    bool visible = true;
    bool decorations = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool shadow = true;
    bool resizable = true;
    bool focus = true;  // false: the window never takes the keyboard focus, not even when shown
    bool transparent = false;
    // A full-screen overlay: outside the window manager's stacking and focus rules, so that it
    // can come up above every window (full-screen ones included). Shown with show_overlay.
    bool overlay = false;
    std::string title = "Kestrova";
};

struct PhysicalArea {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const PhysicalArea&) const = default;
};

struct ShellMonitor {
    std::string name;
    PhysicalArea bounds;     // physical pixels
    PhysicalArea work_area;  // physical pixels
    double scale_factor = 1.0;
};

// A picture drawn natively over a whole overlay window until its page is ready: `width` x
// `height` physical pixels, rows top-down without padding, each pixel 0x00RRGGBB.
struct OverlayPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::shared_ptr<const std::vector<uint32_t>> pixels;
};

enum class RunEventKind {
    Ready,
    WindowCloseRequested,
    ExitRequested,
    Exit,
    OverlayDismissed,
    PageLost
};

// What the event loop reports to the program: it is ready (once, when the loop starts), the user
// asks to close a window, an exit was requested, the loop has ended; the user dismissed an
// overlay (Escape or a right click, seen by the shell itself whatever its page does); the page
// of a window stopped (its web process ended, or it stopped answering while its overlay held
// the input). An overlay is off the screen, with the input let go, before either of the last
// two is reported, and a lost page is loaded again. For a close request, setting `prevent`
// keeps the window open.
struct RunEvent {
    RunEventKind kind = RunEventKind::Ready;
    std::string label;  // the window, for WindowCloseRequested, OverlayDismissed and PageLost
    int exit_code = 0;  // for ExitRequested and Exit
    bool prevent = false;
    std::string reason;  // why the page was lost, for PageLost
};
using RunEventHandler = std::function<void(RunEvent&)>;

class Shell {
  public:
    virtual ~Shell() = default;

    // Runs `task` on the main thread: inline when already on it, else queued in order. Refused
    // with an error text once the event loop has ended: the task would never run.
    virtual ShellResult run_on_main(std::function<void()> task) = 0;
    virtual bool on_main_thread() const = 0;
    // Runs `task` on the main thread once `delay` has passed, from a timer of the event loop,
    // so that no thread waits meanwhile. Refused with an error text once the loop has ended;
    // a timer still pending when the loop ends never fires.
    virtual ShellResult run_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;

    virtual ShellResult create_window(const WindowOptions& options) = 0;
    virtual bool window_exists(const std::string& label) = 0;
    virtual ShellResult show_window(const std::string& label) = 0;
    virtual ShellResult hide_window(const std::string& label) = 0;
    virtual ShellResult focus_window(const std::string& label) = 0;
    // Shows a window made with `overlay` above every other window and gives it the keyboard and
    // the pointer. While an overlay is up, showing, un-minimising or focusing any other window
    // is held back until the last overlay is hidden, and carried out then: nothing comes above
    // it or takes its input. While another window stays above it or another program holds the
    // keyboard or the pointer, the shell tries again, until `limit` has passed; `done` gets the
    // outcome on the main thread. Hiding the window lets the input go again. An overlay already up
    // with its picture (present_overlay) gets its page in the picture's place, and the page gets
    // the keys and the pointer's moves and presses that arrived meanwhile, in order.
    virtual void show_overlay(const std::string& label, std::chrono::milliseconds limit,
                              std::function<void(ShellResult)> done) = 0;
    // Brings a window made with `overlay` up as show_overlay does, with `picture` drawn over
    // the whole window in place of its page, which goes on loading and painting off screen
    // until show_overlay puts it there.
    virtual void present_overlay(const std::string& label, OverlayPicture picture,
                                 std::chrono::milliseconds limit,
                                 std::function<void(ShellResult)> done) = 0;
    virtual ShellResult minimize_window(const std::string& label) = 0;
    virtual ShellResult unminimize_window(const std::string& label) = 0;
    virtual ShellResult toggle_maximize_window(const std::string& label) = 0;
    virtual ShellResult close_window(const std::string& label) = 0;
    virtual ShellResult set_window_size_physical(const std::string& label, uint32_t width,
                                                 uint32_t height) = 0;
    virtual ShellResult set_window_position_physical(const std::string& label, int32_t x,
                                                     int32_t y) = 0;
    // Cuts the window down to its outermost `thickness` physical pixels on every side and lets
    // every click through to what lies beneath. Nothing of the window is drawn inside the ring,
    // so what lies there stays visible on screen and in a screen grab, with or without a
    // compositor. The shape follows the window's size from then on.
    virtual ShellResult set_window_ring_shape(const std::string& label, uint32_t thickness) = 0;
    virtual ShellValue<bool> window_visible(const std::string& label) = 0;
    virtual ShellValue<double> window_scale_factor(const std::string& label) = 0;
    virtual ShellValue<std::optional<ShellMonitor>> primary_monitor() = 0;

    // Events to pages, in one ordered queue: to every window, or to one label.
    virtual ShellResult emit(const std::string& event, const nlohmann::ordered_json& payload) = 0;
    virtual ShellResult emit_to(const std::string& label, const std::string& event,
                                const nlohmann::ordered_json& payload) = 0;

    // Ends the event loop with this exit code.
    virtual void request_exit(int code) = 0;
};

}  // namespace kestrova
