/*
 * Turns a shortcut or tray action into a capture. The monitor and window captures run as tasks:
 * each grabs pixels through the app's screen service, describes them in a CaptureMeta and gives
 * the frame to finish_capture, the step both share. Area shots and recordings instead open a
 * region selection straight from the dispatching call. The two tasks return nothing, so their
 * failures end in the log and in an error event to the page.
 */
#include "app/dispatch.h"

#include <chrono>

#include <fmt/format.h>

#include "capture/pipeline.h"
#include "capture/session.h"
#include "events/events.h"
#include "exit/orderly_exit.h"
#include "handle/app.h"
#include "platform/foreground_window.h"
#include "screen/geometry.h"
#include "screen/screen.h"
#include "system/log.h"
#include "system/tasks.h"
#include "video/recorder.h"
#include "video/recording_windows.h"

namespace kestrova {
namespace {

using Clock = std::chrono::steady_clock;

// Cuts off the fraction instead of rounding: 1.9 ms is logged as 1.
int64_t whole_ms(std::chrono::nanoseconds elapsed) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

// Runs a capture as a task of the task runtime, which the orderly exit drains before the
// handle's services go away. A capture that cannot start is reported as its own failure.
void start_capture_task(App& app, void (*body)(App&), ErrorCode code) {
    // The task keeps only the address, so the App must stay where it is until the task has run.
    App* handle = &app;
    if (auto spawned = app.tasks->spawn([handle, body] { body(*handle); }); !spawned) {
        log_error("Capture could not start: {}", spawned.error());
        if (auto sent = emit_capture_error(*app.shell, app_error_from(code, spawned.error()));
            !sent) {
            log_error("Failed to emit capture error: {}", sent.error());
        }
    }
}

// Grabs the primary monitor and passes the frame on. `started` comes from the caller, so the
// logged total also covers listing the monitors and not just the grab.
Result<void, CaptureError> capture_primary_monitor(App& app, Clock::time_point started) {
    if (!app.monitors || !app.screen) {
        return unexpected(CaptureError::native("no screen to capture"));
    }
    auto monitors = capture_monitors(*app.monitors);
    RETURN_IF_ERROR(monitors);
    // Points into `monitors`, which therefore has to outlive every use of `primary` below. The
    // first monitor marked primary wins.
    const CaptureMonitor* primary = nullptr;
    for (const auto& monitor : *monitors) {
        if (monitor.is_primary) {
            primary = &monitor;
            break;
        }
    }
    // There is no fallback to another monitor; a list without a primary one, an empty list
    // included, is an error.
    if (!primary) {
        return unexpected(CaptureError::no_primary_monitor());
    }
    log_info("Capturing primary monitor {} at {},{} ({}x{}, scale {})", primary->id,
             primary->origin.x, primary->origin.y, primary->size.width, primary->size.height,
             float_text_plain(primary->scale_factor));
    auto grabbed = capture_monitor_gdi(*app.screen, PhysicalRect{primary->origin, primary->size});
    RETURN_IF_ERROR(grabbed);
    log_info(format_capture_timings(grabbed->second, Clock::now() - started));
    const CaptureMeta meta{primary->id, std::nullopt, "screen-capture", primary->scale_factor,
                           CaptureSource::Screen};
    auto finished = finish_capture(app, std::move(grabbed->first), meta);
    if (!finished) {
        // Wrapped whole, so that screen_capture_thread can take the pipeline's own error out again
        // and report it unchanged.
        return unexpected(CaptureError::from_pipeline(std::move(finished).error()));
    }
    return {};
}

std::string handle_text(uint64_t handle) {
    return fmt::format("0x{:x}", handle);
}

}  // namespace

void dispatch_capture(App& app, HotkeyAction action) {
    if (exit_under_way(app)) {
        return;  // a shortcut or tray item that arrived after quit began
    }
    log_info("Dispatching capture action: {}", hotkey_action_debug_name(action));
    // Checked ahead of the switch, so an area selection does not open either when there is nothing
    // to grab from.
    if (!app.monitors || !app.screen) {
        log_error("Dispatching capture action: no screen to capture from");
        return;
    }
    switch (action) {
        case HotkeyAction::CaptureArea:
            start_region_capture(app, RegionPurpose::Screenshot);
            break;
        case HotkeyAction::CaptureScreen:
            start_capture_task(app, screen_capture_thread, ErrorCode::ScreenCapture);
            break;
        case HotkeyAction::CaptureWindow:
            start_capture_task(app, window_capture_thread, ErrorCode::WindowCapture);
            break;
        case HotkeyAction::RecordVideo:
            // One action both starts and stops: while a recording runs, it ends that recording and
            // opens no new selection.
            if (is_recording(app)) {
                stop_recording(app, true);
                break;
            }
            // Made while the user selects, so they show at once when the recording starts.
            start_preparing_recording_windows(app);
            start_region_capture(app, RegionPurpose::Video);
            break;
    }
}

void screen_capture_thread(App& app) {
    const auto started = Clock::now();
    const auto captured = capture_primary_monitor(app, started);
    if (captured) {
        return;
    }
    const CaptureError& error = captured.error();
    log_error("Capture screen failed: {}", format_capture_error(error));
    // A pipeline error already carries its own code and goes to the page as it is; any other
    // failure is reported under ScreenCapture with its formatted text.
    const AppError report =
        error.kind == CaptureError::Kind::Pipeline && error.pipeline
            ? *error.pipeline
            : app_error_from(ErrorCode::ScreenCapture, format_capture_error(error));
    if (const auto sent = emit_capture_error(*app.shell, report); !sent) {
        log_error("Failed to emit capture error: {}", sent.error());
    }
}

void window_capture_thread(App& app) {
    const auto started = Clock::now();
    // Shared ending for failures up to and including the grab: logs the detail and sends it to the
    // page under WindowCapture. It does not leave the function, so each caller returns after it.
    const auto refuse = [&](const std::string& detail) {
        log_error("[window-capture] {}", detail);
        // A page that cannot be told has nothing to show; the log line above stays.
        (void)emit_capture_error(*app.shell, app_error_from(ErrorCode::WindowCapture, detail));
    };
    // A missing service is reported under the same name as having no window in front, so the page
    // needs no separate case for it.
    if (!app.foreground_window || !app.screen) {
        refuse(std::string(window_pick_error_name(WindowPickError::NoForegroundWindow)));
        return;
    }
    const auto picked = app.foreground_window->pick_foreground_window();
    if (!picked) {
        refuse(std::string(window_pick_error_name(picked.error())));
        return;
    }
    const ForegroundWindow& window = *picked;
    log_info("[window-capture] hwnd={} title={} bounds=({},{},{},{}) source={}",
             handle_text(window.handle), window.title, window.x, window.y, window.width,
             window.height, window.from_dwm ? "DWM" : "GetWindowRect");
    const DesktopArea desktop = app.foreground_window->virtual_desktop();
    // Only logged; the grab below is not clipped to it. Negative sizes become 0 first, because a
    // cast of -1 to uint32_t would show as 4294967295.
    log_info("[window-capture] virtual_desktop={}",
             to_string(PhysicalRect{{desktop.x, desktop.y},
                                    {static_cast<uint32_t>(std::max(desktop.width, 0)),
                                     static_cast<uint32_t>(std::max(desktop.height, 0))}}));
    // The window's bounds are grabbed whole; what lies off screen comes back black.
    auto grabbed = capture_monitor_gdi(
        *app.screen,
        PhysicalRect{{window.x, window.y},
                     {static_cast<uint32_t>(window.width), static_cast<uint32_t>(window.height)}});
    if (!grabbed) {
        refuse(format_capture_error(grabbed.error()));
        return;
    }
    CapturedFrame frame = std::move(grabbed->first);
    log_info("[window-capture] captured={}x{}", frame.width, frame.height);
    const auto dispatched = dispatch_window_capture(app, std::move(frame), window.title);
    if (!dispatched) {
        // Does not go through `refuse`, which would replace the pipeline's own error code with
        // WindowCapture.
        log_error("[window-capture] dispatch failed: {}", app_error_text(dispatched.error()));
        // As above: the failure is in the log whether or not a page hears of it.
        (void)emit_capture_error(*app.shell, dispatched.error());
        return;
    }
    log_info("[window-capture] completed_ms={}", whole_ms(Clock::now() - started));
}

Result<void, AppError> dispatch_window_capture(App& app, CapturedFrame frame,
                                               const std::string& title) {
    log_info("[window-capture] dispatching capture of '{}'", title);
    // A window has no monitor id or scale of its own here, so the fixed id "window" and scale 1.0
    // stand in; the title goes along, unlike in the monitor capture.
    const CaptureMeta meta{"window", title, "window-capture", 1.0, CaptureSource::Window};
    return finish_capture(app, std::move(frame), meta);
}

}  // namespace kestrova
