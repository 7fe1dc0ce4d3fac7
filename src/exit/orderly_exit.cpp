#include "exit/orderly_exit.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "exit/exit_state.h"
#include "hotkeys/keyboard_hook.h"
#include "platform/clipboard.h"
#include "platform/folder_picker.h"
#include "platform/shell.h"
#include "system/log.h"
#include "system/tasks.h"

namespace kestrova {
namespace {

// Steps 2 and 3; true when the task runtime drained within its grace period.
bool finish_background_work(App& app) {
    if (app.stop_and_keep_recording) {
        app.stop_and_keep_recording();
    }
    return !app.tasks || app.tasks->shut_down();
}

// Steps 4 and 5, on the main thread.
void end_event_loop(App& app, int code) {
    if (app.clipboard) {
        app.clipboard->keep_after_exit();
    }
    app.shell->request_exit(code);
}

void finish_exit(App& app, int code) {
    const bool drained = finish_background_work(app);
    {
        std::lock_guard lock(app.exit->mutex);
        app.exit->drained = drained;
    }
    if (auto posted = app.shell->run_on_main([&app, code] { end_event_loop(app, code); });
        !posted) {
        // The loop ended on its own meanwhile (a failed setup); `run` settles the rest.
        log_error("Exiting Kestrova: {}", posted.error());
    }
}

}  // namespace

ExitRequest request_orderly_exit(App& app, int code) {
    ExitState& exit = *app.exit;
    {
        std::lock_guard lock(exit.mutex);
        if (exit.under_way) {
            return ExitRequest::AlreadyUnderWay;
        }
        exit.under_way = true;
        exit.code = code;
    }
    log_info("Exiting Kestrova");
    if (app.keyboard_hook) {
        uninstall_keyboard_hook(*app.keyboard_hook);
    }
    // A pick waiting for its dialog holds a task the exit waits for: the dialog goes first.
    if (app.folder_picker) {
        app.folder_picker->close_open_dialogs();
    }
    {
        // Held while the thread starts, so that settling after the loop finds it stored.
        std::lock_guard lock(exit.mutex);
        if (auto started = start_std_thread([&app, code] { finish_exit(app, code); })) {
            exit.finisher = std::move(*started);
            return ExitRequest::Started;
        }
    }
    log_error("Exiting Kestrova on the calling thread: {}", kFailedToSpawnThread);
    finish_exit(app, code);
    return ExitRequest::Started;
}

ExitRequest request_restart(App& app, std::filesystem::path executable) {
    {
        std::lock_guard lock(app.exit->mutex);
        if (app.exit->under_way) {
            return ExitRequest::AlreadyUnderWay;
        }
        app.exit->restart = std::move(executable);
    }
    return request_orderly_exit(app, 0);
}

std::optional<std::filesystem::path> requested_restart(const App& app) {
    std::lock_guard lock(app.exit->mutex);
    return app.exit->restart;
}

bool exit_under_way(const App& app) {
    std::lock_guard lock(app.exit->mutex);
    return app.exit->under_way;
}

bool settle_after_event_loop(App& app) {
    ExitState& exit = *app.exit;
    std::thread finisher;
    bool requested = false;
    {
        std::lock_guard lock(exit.mutex);
        finisher = std::move(exit.finisher);
        requested = exit.under_way;
        exit.under_way = true;
    }
    if (finisher.joinable()) {
        finisher.join();
    }
    if (!requested) {
        return finish_background_work(app);
    }
    std::lock_guard lock(exit.mutex);
    return exit.drained;
}

void end_process_now(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

void end_after_display_loss(App& app, const std::string& reason, std::chrono::milliseconds limit) {
    static std::atomic<bool> ending{false};
    if (ending.exchange(true)) {
        // Another thread is ending the program; this one must not go on with a dead display.
        for (;;) {
            std::this_thread::sleep_for(std::chrono::hours(1));
        }
    }
    log_error("Lost the connection to the X display: {}", reason);
    app.exit->display_lost = true;
    {
        std::lock_guard lock(app.exit->mutex);
        app.exit->under_way = true;
    }
    // Without a display the hook, the windows, the clipboard and the event loop are gone: what
    // is left of the shut-down is keeping what background work makes. It runs on a thread of its
    // own: this one may be the main thread, which the finishing's window calls would wait for,
    // or the grab thread, which the finishing would join.
    const auto shut_down = [&app] {
        finish_background_work(app);
        end_process_now(kDisplayLostExitCode);
    };
    if (auto started = start_std_thread(shut_down)) {
        started->detach();
        std::this_thread::sleep_for(limit);
        log_error("Lost the X display: the shut-down did not end within {} ms; ending now",
                  limit.count());
    } else {
        shut_down();  // no thread to be had: on this one, as the only way left
    }
    end_process_now(kDisplayLostExitCode);
}

bool display_lost(const App& app) {
    return app.exit->display_lost;
}

}  // namespace kestrova
