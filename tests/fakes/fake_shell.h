#pragma once
// A Shell that keeps windows as records and writes down every call, in order, as a short text
// ("show main", "set_size main 1216x656"). Tests script the primary monitor, make single
// operations fail, and choose whether main-thread tasks run at once or wait in a queue.

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell.h"

namespace kestrova::test {

class FakeShell : public Shell {
  public:
    struct Window {
        WindowOptions options;
        bool visible = false;
        bool minimized = false;
        bool focused = false;
        uint32_t width = 0;  // physical pixels, once set
        uint32_t height = 0;
        int32_t x = 0;
        int32_t y = 0;
        uint32_t ring = 0;       // the ring shape's thickness in physical pixels; 0: not shaped
        OverlayPicture picture;  // the last one presented
    };
    struct Emitted {
        std::optional<std::string> label;  // none: to every window
        std::string event;
        nlohmann::ordered_json payload;
    };

    // --- scripting ---
    // Adds a window as if the shell had created it (for example "main" from the manifest).
    void add_window(const WindowOptions& options);
    void set_primary_monitor(std::optional<ShellMonitor> monitor);
    void fail_primary_monitor(std::string error);
    // Makes every later call of `operation` ("show", "hide", "focus", "unminimize",
    // "set_size", "set_position", "ring_shape", "create", "emit", "run_on_main", ...) fail with
    // `error`.
    void fail(const std::string& operation, std::string error);
    // Lets `operation` succeed again.
    void stop_failing(const std::string& operation);
    // When set, run_on_main queues its tasks until run_main_tasks().
    void queue_main_tasks(bool queue);
    size_t run_main_tasks();
    void set_on_main_thread(bool on_main);
    // Runs the timers set with run_after (in the order they were set) as if their delays had
    // passed; gives how many ran.
    size_t fire_timers();

    // --- inspection ---
    std::vector<std::string> calls() const;
    void clear_calls();
    std::optional<Window> window(const std::string& label) const;
    std::vector<Emitted> emitted() const;
    std::optional<int> exit_code() const;
    // How many main-thread tasks wait in the queue.
    size_t queued_main_tasks() const;
    // The delays of the timers set with run_after that have not fired yet.
    std::vector<std::chrono::milliseconds> pending_timers() const;

    // --- Shell ---
    ShellResult run_on_main(std::function<void()> task) override;
    bool on_main_thread() const override;
    ShellResult run_after(std::chrono::milliseconds delay, std::function<void()> task) override;
    ShellResult create_window(const WindowOptions& options) override;
    bool window_exists(const std::string& label) override;
    ShellResult show_window(const std::string& label) override;
    ShellResult hide_window(const std::string& label) override;
    ShellResult focus_window(const std::string& label) override;
    // Shown and focused at once, or the scripted failure of "show_overlay"; `done` runs inline.
    void show_overlay(const std::string& label, std::chrono::milliseconds limit,
                      std::function<void(ShellResult)> done) override;
    // The same with "present_overlay"; the window then holds `picture` as its `picture`.
    void present_overlay(const std::string& label, OverlayPicture picture,
                         std::chrono::milliseconds limit,
                         std::function<void(ShellResult)> done) override;
    ShellResult minimize_window(const std::string& label) override;
    ShellResult unminimize_window(const std::string& label) override;
    ShellResult toggle_maximize_window(const std::string& label) override;
    ShellResult close_window(const std::string& label) override;
    ShellResult set_window_size_physical(const std::string& label, uint32_t width,
                                         uint32_t height) override;
    ShellResult set_window_position_physical(const std::string& label, int32_t x,
                                             int32_t y) override;
    ShellResult set_window_ring_shape(const std::string& label, uint32_t thickness) override;
    ShellValue<bool> window_visible(const std::string& label) override;
    ShellValue<double> window_scale_factor(const std::string& label) override;
    ShellValue<std::optional<ShellMonitor>> primary_monitor() override;
    ShellResult emit(const std::string& event, const nlohmann::ordered_json& payload) override;
    ShellResult emit_to(const std::string& label, const std::string& event,
                        const nlohmann::ordered_json& payload) override;
    void request_exit(int code) override;

  private:
    // Records "operation label[ detail]"; gives the scripted failure of `operation`, or the
    // missing-window error when `label` names no window.
    ShellResult record(const std::string& operation, const std::string& label,
                       const std::string& detail = "");
    template <typename Change>
    ShellResult change_window(const std::string& operation, const std::string& label, Change change,
                              const std::string& detail = "");

    mutable std::mutex mutex_;
    std::map<std::string, Window> windows_;
    std::vector<std::string> calls_;
    std::map<std::string, std::string> failures_;
    std::optional<ShellMonitor> primary_;
    std::optional<std::string> primary_error_;
    std::vector<Emitted> emitted_;
    std::optional<int> exit_code_;
    bool queue_main_ = false;
    bool on_main_ = true;
    std::deque<std::function<void()>> main_tasks_;
    std::deque<std::pair<std::chrono::milliseconds, std::function<void()>>> timers_;
};

}  // namespace kestrova::test
