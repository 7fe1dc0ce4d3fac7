/*
 * Answers nearly every request at once with success and writes it down as a short text in `calls`,
 * so a test can read back what was asked and in which order. Tasks for the main thread are the
 * exception: they wait in a queue behind a mutex until the test drains them on its own thread.
 * Emitting is the one request that can be made to fail. The other records have no lock, so a test
 * reads them only while no other thread is using the shell.
 */
#pragma once
// A shell that records what the core asks of it: emitted events, windows shown, work posted
// to the main thread (run when the test says so) and the exit request.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace kestrova::test {

class RecordingShell : public Shell {
  public:
    struct Emitted {
        std::string event;
        std::string payload;  // compact JSON
    };

    std::vector<Emitted> emitted;
    std::vector<std::string> calls;  // "show main", "focus main", …
    std::deque<std::function<void()>> posted;
    // Empty until an exit is requested; a later request overwrites the code.
    std::optional<int> exit_code;
    // While this is set, each emit fails with this text and leaves nothing in `emitted`.
    std::optional<std::string> emit_error;
    bool has_main = true;

    // Runs what was posted to the main thread, in order.
    void run_posted() {
        // A task posted by a running task joins the same queue, so it runs before this returns.
        while (true) {
            std::function<void()> task;
            {
                // The lock covers only the taking of a task. Held across the call, it would block
                // a task that posts another one, because the mutex is not recursive.
                std::lock_guard lock(posted_mutex_);
                if (posted.empty()) {
                    return;
                }
                task = std::move(posted.front());
                posted.pop_front();
            }
            task();
        }
    }

    // Waits (bounded) until at least `count` tasks are posted; false when none came in time.
    bool wait_posted(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(posted_mutex_);
        // The condition is checked before the first sleep, so tasks posted earlier count at once.
        // Tasks that have already been run have left the queue and do not count.
        return posted_changed_.wait_for(lock, limit, [&] { return posted.size() >= count; });
    }

    size_t posted_count() {
        std::lock_guard lock(posted_mutex_);
        return posted.size();
    }

    // Posting may come from any thread (the key thread, for one).
    ShellResult run_on_main(std::function<void()> task) override {
        std::lock_guard lock(posted_mutex_);
        posted.push_back(std::move(task));
        posted_changed_.notify_all();
        return {};
    }
    // True on every thread, so code that asks first may do its work directly even when another
    // thread calls it.
    bool on_main_thread() const override { return true; }
    // The task is dropped and never runs. Only the delay is kept: 1500 ms is recorded as "timer
    // 1500".
    ShellResult run_after(std::chrono::milliseconds delay, std::function<void()>) override {
        return record("timer " + std::to_string(delay.count()));
    }
    ShellResult create_window(const WindowOptions& options) override {
        return record("create " + options.label);
    }
    // Creating a window does not change this answer; only `has_main` does, and only for "main".
    bool window_exists(const std::string& label) override { return has_main && label == "main"; }
    ShellResult show_window(const std::string& label) override { return record("show " + label); }
    ShellResult hide_window(const std::string& label) override { return record("hide " + label); }
    ShellResult focus_window(const std::string& label) override { return record("focus " + label); }
    void show_overlay(const std::string& label, std::chrono::milliseconds,
                      std::function<void(ShellResult)> done) override {
        // `done` runs on the caller's thread before this call returns, so a caller must have its
        // own state ready beforehand.
        done(record("show_overlay " + label));
    }
    void present_overlay(const std::string& label, OverlayPicture, std::chrono::milliseconds,
                         std::function<void(ShellResult)> done) override {
        done(record("present_overlay " + label));
    }
    ShellResult minimize_window(const std::string& label) override {
        return record("minimize " + label);
    }
    ShellResult unminimize_window(const std::string& label) override {
        return record("unminimize " + label);
    }
    ShellResult toggle_maximize_window(const std::string& label) override {
        return record("maximize " + label);
    }
    ShellResult close_window(const std::string& label) override { return record("close " + label); }
    ShellResult set_window_size_physical(const std::string& label, uint32_t, uint32_t) override {
        return record("size " + label);
    }
    ShellResult set_window_position_physical(const std::string& label, int32_t, int32_t) override {
        return record("position " + label);
    }
    ShellResult set_window_ring_shape(const std::string& label, uint32_t) override {
        return record("ring_shape " + label);
    }
    ShellValue<bool> window_visible(const std::string&) override { return true; }
    ShellValue<double> window_scale_factor(const std::string&) override { return 1.0; }
    ShellValue<std::optional<ShellMonitor>> primary_monitor() override {
        // An empty optional answers that there is no monitor, which differs from failing to find
        // out.
        return std::optional<ShellMonitor>();
    }
    ShellResult emit(const std::string& event, const nlohmann::ordered_json& payload) override {
        // The attempt is recorded before the error check, so a failed emit shows in `calls` but
        // not in `emitted`.
        calls.push_back("emit " + event);
        if (emit_error) {
            return unexpected(*emit_error);
        }
        emitted.push_back({event, payload.dump()});
        return {};
    }
    ShellResult emit_to(const std::string& label, const std::string& event,
                        const nlohmann::ordered_json& payload) override {
        // The label is dropped: a targeted event is recorded like one sent to all windows.
        return emit(event, payload);
    }
    void request_exit(int code) override {
        calls.push_back("exit");
        exit_code = code;
    }

  private:
    std::mutex posted_mutex_;
    std::condition_variable posted_changed_;

    ShellResult record(std::string call) {
        calls.push_back(std::move(call));
        return {};
    }
};

}  // namespace kestrova::test
