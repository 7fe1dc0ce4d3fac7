#include "video/recording_windows.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>

#include "events/events.h"
#include "exit/orderly_exit.h"
#include "handle/app.h"
#include "system/awaited_answer.h"
#include "system/log.h"
#include "video/recording_window_placement.h"

namespace kestrova {
namespace {

const std::string kFrame{kVideoFrameLabel};
const std::string kBar{kVideoBarLabel};

// How long a recording's thread waits for the main thread to make the windows.
constexpr std::chrono::seconds kMainThreadWait{10};

WindowOptions recording_window(const std::string& label, std::string_view page) {
    WindowOptions options;
    options.label = label;
    options.url = std::string(page);
    options.visible = false;
    options.decorations = false;
    options.resizable = false;
    options.always_on_top = true;
    options.skip_taskbar = true;
    options.focus = false;
    return options;
}

WindowOptions frame_window() {
    WindowOptions options = recording_window(kFrame, kVideoFramePage);
    options.transparent = true;
    options.shadow = false;
    return options;
}

WindowOptions bar_window() {
    WindowOptions options = recording_window(kBar, kVideoBarPage);
    options.width = kRecordingBarWidth;
    options.height = kRecordingBarHeight;
    options.shadow = true;
    return options;
}

uint32_t ring_thickness(double scale) {
    return static_cast<uint32_t>(std::llround(kRecordingFrameRing * std::max(1.0, scale)));
}

// On the main thread: the frame is shaped at once, so it takes no click from the start.
Result<void, std::string> create_missing_windows(Shell& shell) {
    if (!shell.window_exists(kFrame)) {
        RETURN_IF_ERROR(shell.create_window(frame_window()));
        const auto scale = shell.window_scale_factor(kFrame);
        RETURN_IF_ERROR(scale);
        RETURN_IF_ERROR(shell.set_window_ring_shape(kFrame, ring_thickness(*scale)));
    }
    if (!shell.window_exists(kBar)) {
        RETURN_IF_ERROR(shell.create_window(bar_window()));
    }
    return {};
}

// Runs `work` on the main thread and waits a bounded time for its answer.
Result<void, std::string> on_main_thread(Shell& shell,
                                         std::function<Result<void, std::string>()> work) {
    std::optional<std::string> refused;
    auto answer = call_and_wait(
        [&](std::function<void()> task) {
            auto posted = shell.run_on_main(std::move(task));
            if (!posted) {
                refused = std::move(posted).error();  // the loop has ended: nothing would answer
                return false;
            }
            return true;
        },
        std::move(work), kMainThreadWait);
    if (refused) {
        return unexpected(std::move(*refused));
    }
    if (!answer) {
        return unexpected(std::string("the main thread did not answer in time"));
    }
    return std::move(*answer);
}

}  // namespace

Result<void, std::string> create_recording_overlay_windows(App& app) {
    Shell* shell = app.shell;
    return on_main_thread(*shell, [shell] { return create_missing_windows(*shell); });
}

Result<void, std::string> show_recording_overlays(App& app, const CaptureMonitor& monitor,
                                                  const PhysicalRect& selection,
                                                  const RecordingWindowsWanted& wanted) {
    // Asked, made, placed and shown in one step on the main thread, where the closing of a
    // stopped recording's windows runs too: once it has stopped, they are never made again.
    Shell* shell = app.shell;
    return on_main_thread(
        *shell, [shell, monitor, selection, wanted]() -> Result<void, std::string> {
            if (!wanted()) {
                log_info("[video] frame and bar not shown: the recording has stopped");
                return {};
            }
            RETURN_IF_ERROR(create_missing_windows(*shell));
            const RecordingWindowPlaces places = place_recording_windows(monitor, selection);
            const PhysicalRect& frame = places.frame;
            RETURN_IF_ERROR(
                shell->set_window_position_physical(kFrame, frame.origin.x, frame.origin.y));
            RETURN_IF_ERROR(
                shell->set_window_size_physical(kFrame, frame.size.width, frame.size.height));
            // Shaped again for this monitor's scale, and before it shows: a frame shown whole
            // would lie over the recorded area.
            RETURN_IF_ERROR(
                shell->set_window_ring_shape(kFrame, ring_thickness(monitor.scale_factor)));
            RETURN_IF_ERROR(shell->set_window_position_physical(kBar, places.bar.x, places.bar.y));
            for (const std::string& label : {kFrame, kBar}) {
                RETURN_IF_ERROR(shell->show_window(label));
            }
            log_info("[video] frame and bar shown");
            return {};
        });
}

void close_recording_overlays(App& app) {
    if (display_lost(app)) {
        return;  // the windows went with the display, and no call could be carried out
    }
    Shell& shell = *app.shell;
    for (const std::string& label : {kBar, kFrame}) {
        if (shell.window_exists(label)) {
            // A window that will not close is no reason to keep the recording from ending.
            (void)shell.close_window(label);
        }
    }
}

void prepare_recording_windows_thread(App& app) {
    if (auto created = create_recording_overlay_windows(app); !created) {
        log_error("[video] could not prepare the recording windows: {}", created.error());
    }
}

Result<void, std::string> show_recording_windows_thread(App& app, const CaptureMonitor& monitor,
                                                        const PhysicalRect& selection,
                                                        const RecordingWindowsWanted& wanted) {
    auto shown = show_recording_overlays(app, monitor, selection, wanted);
    if (!shown) {
        log_error("[video] could not show the recording windows: {}", shown.error());
    }
    return shown;
}

void announce_video_started_thread(App& app, RecordingWindowsShowing showing,
                                   uint64_t started_at_ms) {
    if (auto ended = showing.wait(); !ended) {
        // The job never ran (or threw): its own failure line could not be written.
        log_error("[video] could not show the recording windows: {}",
                  job_failure_text(ended.error()));
    }
    if (app.shell->window_exists(kBar)) {
        // The bar also asks for the start time when its page loads; a lost event costs nothing.
        (void)emit_video_started(*app.shell, started_at_ms);
    }
}

void start_preparing_recording_windows(App& app) {
    App* handle = &app;
    const Result<uint64_t, std::string> spawned =
        app.tasks->spawn([handle] { prepare_recording_windows_thread(*handle); });
    if (!spawned) {
        log_error("[video] could not prepare the recording windows: {}", spawned.error());
    }
}

RecordingWindowsShowing start_showing_recording_windows(App& app, const CaptureMonitor& monitor,
                                                        const PhysicalRect& selection,
                                                        RecordingWindowsWanted wanted) {
    App* handle = &app;
    return app.tasks->spawn_blocking([handle, monitor, selection, wanted = std::move(wanted)] {
        return show_recording_windows_thread(*handle, monitor, selection, wanted);
    });
}

Result<void, std::string> start_announcing_video_started(App& app, RecordingWindowsShowing showing,
                                                         uint64_t started_at_ms) {
    App* handle = &app;
    const Result<uint64_t, std::string> spawned =
        app.tasks->spawn([handle, showing, started_at_ms]() mutable {
            announce_video_started_thread(*handle, std::move(showing), started_at_ms);
        });
    if (!spawned) {
        return unexpected(spawned.error());
    }
    return {};
}

}  // namespace kestrova
