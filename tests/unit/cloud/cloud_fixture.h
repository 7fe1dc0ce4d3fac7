#pragma once
// What the cloud tests share: an App over temp folders aimed at a loopback test server, with
// waits recorded instead of slept, a log file to read back and a fake shell that keeps events.

#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/fake_shell.h"
#include "handle/app.h"
#include "support/cloud_test_server.h"
#include "support/temp_dir.h"
#include "system/log.h"

namespace kestrova::test {

// The events of one name the shell was asked to send, in order.
inline std::vector<nlohmann::ordered_json> emitted_payloads(const FakeShell& shell,
                                                            const std::string& event) {
    std::vector<nlohmann::ordered_json> payloads;
    for (const auto& emitted : shell.emitted()) {
        if (emitted.event == event) {
            payloads.push_back(emitted.payload);
        }
    }
    return payloads;
}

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
    FakeShell shell;
    App app;
    std::mutex sleeps_mutex;
    std::vector<long> sleeps;
};

}  // namespace kestrova::test
