#pragma once
// What the cloud tests share: an App over temp folders aimed at a loopback test server, with
// waits recorded instead of slept, a log file to read back and a shell that keeps its events.

#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "platform/shell.h"
#include "support/cloud_test_server.h"
#include "support/temp_dir.h"
#include "system/log.h"

namespace kestrova::test {

// A shell that only keeps what is emitted; window calls succeed and do nothing.
class EventRecordingShell : public Shell {
  public:
    struct Event {
        std::string name;
        nlohmann::ordered_json payload;
    };

    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<Event> events(const std::string& name) const {
        std::vector<Event> found;
        for (auto& event : events()) {
            if (event.name == name) {
                found.push_back(event);
            }
        }
        return found;
    }

    void run_on_main(std::function<void()> task) override { task(); }
    bool on_main_thread() const override { return true; }
    ShellResult create_window(const WindowOptions&) override { return {}; }
    bool window_exists(const std::string&) override { return false; }
    ShellResult show_window(const std::string&) override { return {}; }
    ShellResult hide_window(const std::string&) override { return {}; }
    ShellResult focus_window(const std::string&) override { return {}; }
    ShellResult minimize_window(const std::string&) override { return {}; }
    ShellResult unminimize_window(const std::string&) override { return {}; }
    ShellResult toggle_maximize_window(const std::string&) override { return {}; }
    ShellResult close_window(const std::string&) override { return {}; }
    ShellResult set_window_size_physical(const std::string&, uint32_t, uint32_t) override {
        return {};
    }
    ShellResult set_window_position_physical(const std::string&, int32_t, int32_t) override {
        return {};
    }
    ShellValue<bool> window_visible(const std::string&) override { return false; }
    ShellValue<double> window_scale_factor(const std::string&) override { return 1.0; }
    ShellValue<std::optional<ShellMonitor>> primary_monitor() override {
        return std::optional<ShellMonitor>();
    }
    ShellResult emit(const std::string& event, const nlohmann::ordered_json& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({event, payload});
        return {};
    }
    ShellResult emit_to(const std::string&, const std::string& event,
                        const nlohmann::ordered_json& payload) override {
        return emit(event, payload);
    }
    void request_exit(int) override {}

  private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

class CloudTest : public ::testing::Test {
  protected:
    CloudTest() {
        app.folders.data = dir / "data/com.kestrova.app";
        app.folders.config_home = dir / "config";
        app.folders.logs = dir / "logs";
        app.env["KESTROVA_API_URL"] = server.base_url();
        app.shell = &shell;
        app.cloud.timeouts.api = std::chrono::seconds(5);
        app.cloud.timeouts.storage_connect = std::chrono::seconds(5);
        app.cloud.timeouts.storage_inactivity = std::chrono::seconds(2);
        app.cloud.sleep = [this](std::chrono::seconds wait) {
            std::lock_guard lock(sleeps_mutex);
            sleeps.push_back(wait.count());
        };
        log_init(app.folders.logs);
    }
    ~CloudTest() override { log_close_for_tests(); }

    std::string log_text() const { return read_file(*app.folders.logs / "kestrova.log"); }
    size_t log_count(const std::string& text) const {
        const std::string log = log_text();
        size_t count = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            ++count;
        }
        return count;
    }
    std::vector<long> recorded_sleeps() {
        std::lock_guard lock(sleeps_mutex);
        return sleeps;
    }

    TempDir dir;
    CloudTestServer server;
    EventRecordingShell shell;
    App app;
    std::mutex sleeps_mutex;
    std::vector<long> sleeps;
};

}  // namespace kestrova::test
