/*
 * Simulates a window system in memory. Window operations and emits pass through record(), which
 * writes the call down and returns any scripted failure before state changes; change_window() then
 * edits the window's entry. Main-thread tasks and timers can wait in queues until the test drains
 * them. One non-recursive mutex guards everything, so tasks and `done` callbacks run with it
 * released and may call the shell again.
 */
#include "fakes/fake_shell.h"

#include <fmt/format.h>

namespace kestrova::test {

// Leaves no line in calls() and replaces a window of the same label, where create_window() would
// refuse.
void FakeShell::add_window(const WindowOptions& options) {
    std::lock_guard lock(mutex_);
    Window window;
    window.options = options;
    window.visible = options.visible;
    windows_[options.label] = window;
}

void FakeShell::set_primary_monitor(std::optional<ShellMonitor> monitor) {
    std::lock_guard lock(mutex_);
    primary_ = std::move(monitor);
    // A new monitor, or none, also ends an earlier scripted failure.
    primary_error_.reset();
}

void FakeShell::fail_primary_monitor(std::string error) {
    std::lock_guard lock(mutex_);
    // The monitor itself is kept, so window_scale_factor() goes on using its scale.
    primary_error_ = std::move(error);
}

void FakeShell::fail(const std::string& operation, std::string error) {
    std::lock_guard lock(mutex_);
    failures_[operation] = std::move(error);
}

void FakeShell::stop_failing(const std::string& operation) {
    std::lock_guard lock(mutex_);
    failures_.erase(operation);
}

void FakeShell::queue_main_tasks(bool queue) {
    std::lock_guard lock(mutex_);
    // Switching the queue off doesn't run what already waits there; that still takes
    // run_main_tasks().
    queue_main_ = queue;
}

// Tasks queued by a running task are run and counted in the same call, so one that always queues
// itself again would keep this from returning.
size_t FakeShell::run_main_tasks() {
    size_t ran = 0;
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            if (main_tasks_.empty()) {
                return ran;
            }
            // Taken out under the lock but run after it is released, since the task may call back
            // into the shell.
            task = std::move(main_tasks_.front());
            main_tasks_.pop_front();
        }
        task();
        ++ran;
    }
}

void FakeShell::set_on_main_thread(bool on_main) {
    std::lock_guard lock(mutex_);
    // Only changes what on_main_thread() answers; run_on_main() doesn't look at it.
    on_main_ = on_main;
}

std::vector<std::string> FakeShell::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void FakeShell::clear_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

std::optional<FakeShell::Window> FakeShell::window(const std::string& label) const {
    std::lock_guard lock(mutex_);
    const auto found = windows_.find(label);
    if (found == windows_.end()) {
        return std::nullopt;
    }
    // A copy: later calls don't change what the test already holds.
    return found->second;
}

std::vector<FakeShell::Emitted> FakeShell::emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
}

std::optional<int> FakeShell::exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
}

size_t FakeShell::queued_main_tasks() const {
    std::lock_guard lock(mutex_);
    return main_tasks_.size();
}

ShellResult FakeShell::run_on_main(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        // A scripted failure drops the task without running or queueing it. Neither outcome is
        // written to calls().
        if (const auto failure = failures_.find("run_on_main"); failure != failures_.end()) {
            return unexpected(failure->second);
        }
        if (queue_main_) {
            main_tasks_.push_back(std::move(task));
            return {};
        }
    }
    // Runs on the calling thread before this returns, with the lock already released.
    task();
    return {};
}

ShellResult FakeShell::run_after(std::chrono::milliseconds delay, std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (const auto failure = failures_.find("run_after"); failure != failures_.end()) {
        return unexpected(failure->second);
    }
    // No clock runs: the task waits for fire_timers(), and the delay is kept only for
    // pending_timers().
    timers_.emplace_back(delay, std::move(task));
    return {};
}

// Order of setting decides, not the delay: a 500 ms timer set before a 100 ms one runs first.
// Timers set by a running timer fire in the same call too, so one that always sets itself again
// never lets it end.
size_t FakeShell::fire_timers() {
    size_t fired = 0;
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            if (timers_.empty()) {
                return fired;
            }
            task = std::move(timers_.front().second);
            timers_.pop_front();
        }
        task();
        ++fired;
    }
}

std::vector<std::chrono::milliseconds> FakeShell::pending_timers() const {
    std::lock_guard lock(mutex_);
    std::vector<std::chrono::milliseconds> delays;
    for (const auto& timer : timers_) {
        delays.push_back(timer.first);
    }
    return delays;
}

bool FakeShell::on_main_thread() const {
    std::lock_guard lock(mutex_);
    return on_main_;
}

// The caller must already hold mutex_; locking it here as well would deadlock.
ShellResult FakeShell::record(const std::string& operation, const std::string& label,
                              const std::string& detail) {
    // Written before the failure lookup, so failed calls are listed as well. With a detail it
    // reads like "set_position main 10,20", without one like "show main".
    calls_.push_back(detail.empty() ? fmt::format("{} {}", operation, label)
                                    : fmt::format("{} {} {}", operation, label, detail));
    const auto failure = failures_.find(operation);
    if (failure != failures_.end()) {
        return unexpected(failure->second);
    }
    return {};
}

// Checks the scripted failure first and the window second, so a call for an unknown label is still
// recorded. `change` runs under the lock and must not call the shell's own methods.
template <typename Change>
ShellResult FakeShell::change_window(const std::string& operation, const std::string& label,
                                     Change change, const std::string& detail) {
    std::lock_guard lock(mutex_);
    auto result = record(operation, label, detail);
    if (!result) {
        return result;
    }
    const auto found = windows_.find(label);
    if (found == windows_.end()) {
        return unexpected(fmt::format("window {} not found", label));
    }
    change(found->second);
    return {};
}

ShellResult FakeShell::create_window(const WindowOptions& options) {
    std::lock_guard lock(mutex_);
    auto result = record("create", options.label);
    if (!result) {
        return result;
    }
    // Here the label must be free, the opposite of what change_window() demands, so the steps are
    // written out.
    if (windows_.count(options.label)) {
        return unexpected(fmt::format("a window labelled {} already exists", options.label));
    }
    Window window;
    window.options = options;
    window.visible = options.visible;
    windows_[options.label] = window;
    return {};
}

bool FakeShell::window_exists(const std::string& label) {
    std::lock_guard lock(mutex_);
    return windows_.count(label) > 0;
}

ShellResult FakeShell::show_window(const std::string& label) {
    return change_window("show", label, [](Window& w) { w.visible = true; });
}

ShellResult FakeShell::hide_window(const std::string& label) {
    return change_window("hide", label, [](Window& w) {
        w.visible = false;
        // A hidden window can't keep the focus, but showing it again doesn't give it back.
        w.focused = false;
    });
}

ShellResult FakeShell::focus_window(const std::string& label) {
    // Other windows keep their flag, so several can be marked focused at once.
    return change_window("focus", label, [](Window& w) { w.focused = true; });
}

void FakeShell::show_overlay(const std::string& label, std::chrono::milliseconds,
                             std::function<void(ShellResult)> done) {
    // change_window() has finished and let go of the lock by the time `done` gets its result, so
    // `done` may use the shell. The time limit is ignored.
    done(change_window("show_overlay", label, [](Window& w) {
        w.visible = true;
        w.focused = true;
    }));
}

void FakeShell::present_overlay(const std::string& label, OverlayPicture picture,
                                std::chrono::milliseconds, std::function<void(ShellResult)> done) {
    done(change_window("present_overlay", label, [&picture](Window& w) {
        w.visible = true;
        w.focused = true;
        // Reached only on success: after a failure the window keeps the picture it had. Capturing
        // by reference works because the change runs before change_window() returns.
        w.picture = std::move(picture);
    }));
}

ShellResult FakeShell::minimize_window(const std::string& label) {
    return change_window("minimize", label, [](Window& w) { w.minimized = true; });
}

ShellResult FakeShell::unminimize_window(const std::string& label) {
    return change_window("unminimize", label, [](Window& w) { w.minimized = false; });
}

ShellResult FakeShell::toggle_maximize_window(const std::string& label) {
    // No field tracks maximizing; the empty change still records the call and checks that the
    // window exists.
    return change_window("toggle_maximize", label, [](Window&) {});
}

ShellResult FakeShell::close_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    auto result = record("close", label);
    if (!result) {
        return result;
    }
    // The entry is removed rather than edited, so a second close of the same label reports that it
    // isn't found.
    if (windows_.erase(label) == 0) {
        return unexpected(fmt::format("window {} not found", label));
    }
    return {};
}

ShellResult FakeShell::set_window_size_physical(const std::string& label, uint32_t width,
                                                uint32_t height) {
    return change_window(
        "set_size", label,
        [&](Window& w) {
            w.width = width;
            w.height = height;
        },
        fmt::format("{}x{}", width, height));
}

ShellResult FakeShell::set_window_position_physical(const std::string& label, int32_t x,
                                                    int32_t y) {
    return change_window(
        "set_position", label,
        [&](Window& w) {
            w.x = x;
            w.y = y;
        },
        fmt::format("{},{}", x, y));
}

ShellResult FakeShell::set_window_ring_shape(const std::string& label, uint32_t thickness) {
    return change_window(
        "ring_shape", label, [&](Window& w) { w.ring = thickness; }, std::to_string(thickness));
}

// Window queries are not written to calls(), and fail() has no effect on them.
ShellValue<bool> FakeShell::window_visible(const std::string& label) {
    std::lock_guard lock(mutex_);
    const auto found = windows_.find(label);
    if (found == windows_.end()) {
        return unexpected(fmt::format("window {} not found", label));
    }
    return found->second.visible;
}

ShellValue<double> FakeShell::window_scale_factor(const std::string& label) {
    std::lock_guard lock(mutex_);
    if (!windows_.count(label)) {
        return unexpected(fmt::format("window {} not found", label));
    }
    // Every window is taken to be on the primary monitor; without one the scale is 1.0.
    return primary_ ? primary_->scale_factor : 1.0;
}

ShellValue<std::optional<ShellMonitor>> FakeShell::primary_monitor() {
    std::lock_guard lock(mutex_);
    // Three answers are possible: the scripted error, a success holding no monitor, or the
    // monitor.
    if (primary_error_) {
        return unexpected(*primary_error_);
    }
    return primary_;
}

ShellResult FakeShell::emit(const std::string& event, const nlohmann::ordered_json& payload) {
    std::lock_guard lock(mutex_);
    auto result = record("emit", event);
    if (result) {
        // Only events that went out are kept here; a failed emit shows in calls() alone. The
        // payload is not part of the recorded text.
        emitted_.push_back(Emitted{std::nullopt, event, payload});
    }
    return result;
}

ShellResult FakeShell::emit_to(const std::string& label, const std::string& event,
                               const nlohmann::ordered_json& payload) {
    std::lock_guard lock(mutex_);
    // The label isn't looked up, so sending to a window that doesn't exist succeeds.
    auto result = record("emit_to", label, event);
    if (result) {
        emitted_.push_back(Emitted{label, event, payload});
    }
    return result;
}

void FakeShell::request_exit(int code) {
    std::lock_guard lock(mutex_);
    calls_.push_back(fmt::format("request_exit {}", code));
    // Nothing stops running, and this can't be made to fail. A second request replaces the code,
    // while calls() keeps both.
    exit_code_ = code;
}

}  // namespace kestrova::test
