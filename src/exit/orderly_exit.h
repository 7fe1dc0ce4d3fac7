#pragma once
// The one way the program ends. The tray's quit, the exit signals, the update's restart and the
// recorder all come here, and the shut-down runs in one order:
//   1. stop taking shortcuts, page calls and tray items;
//   2. stop work that produces files and keep what it made (App::stop_and_keep_recording);
//   3. drain the task runtime within its grace period;
//   4. store the clipboard for the clipboard manager;
//   5. end the event loop with the exit code; `run` then joins the exit's thread and the
//      dispatcher, the shell and the services go away in the reverse of their creation.
// Steps 2 and 3 may take a while, so they run on a thread of the exit's own, which hands steps
// 4 and 5 back to the main thread: the windows stay live and a second signal is still heard.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "handle/app.h"

namespace kestrova {

enum class ExitRequest { Started, AlreadyUnderWay };

// Logs "Exiting Kestrova", uninstalls the keyboard hook and starts the steps above; returns at
// once. A second request while the exit runs changes nothing and answers AlreadyUnderWay.
ExitRequest request_orderly_exit(App& app, int code);

// An installed update: the exit above with code 0, after which `main` starts `executable` in
// this process's place (requested_restart). AlreadyUnderWay when an exit had begun: that one
// ends the program, and `executable` serves the next start.
ExitRequest request_restart(App& app, std::filesystem::path executable);
std::optional<std::filesystem::path> requested_restart(const App& app);

// True from the first request on: new work is refused from then on.
bool exit_under_way(const App& app);

// After the event loop has ended, whether through the orderly exit or not (a failed setup): joins
// the exit's thread, or drains the task runtime when no exit ran. True when no background work
// is left, so the services may be destroyed.
bool settle_after_event_loop(App& app);

// Ends the process with `code` at once, without destructors: for when background work still runs
// (its services must not go away under it) or nothing can be shut down any more.
[[noreturn]] void end_process_now(int code);

inline constexpr int kDisplayLostExitCode = 1;
// How long what is left of the shut-down may take after the display is gone.
inline constexpr std::chrono::seconds kDisplayLossShutDownLimit{15};

// The X display is gone: logs one ERROR line with `reason`, marks the display lost, then runs
// what still can of the shut-down (the recorder's stop-and-keep and the drain; no window,
// clipboard or event loop is left) on a thread of its own, never on the calling thread (the main
// thread or a grab thread, inside the display's error handler), and ends the process with
// kDisplayLostExitCode once that is done, or after `limit` at the latest. Any thread; a call
// while another is ending the program waits for that one to end it.
[[noreturn]] void end_after_display_loss(
    App& app, const std::string& reason,
    std::chrono::milliseconds limit = kDisplayLossShutDownLimit);

// True once the display is gone: window calls are not made any more.
bool display_lost(const App& app);

}  // namespace kestrova
