// The real program killed while it records, on an X server of the test's own: kill -9 at several
// moments after the area is confirmed and after Stop, and a second SIGTERM while the exit keeps
// the recording. Each run starts where the one before was killed: after every start no
// "video-*.mp4" in the save folder fails ffprobe, and each one is in "captures.json" once.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../services/child_process.h"
#include "program_on_screen.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::wait_until;

constexpr const char* kReconciled = " captures indexed\n";

class RecordingCrashProgram : public test::ProgramOnScreen {
  protected:
    void SetUp() override {
        ProgramOnScreen::SetUp();
        write_settings(test::kSaveLocallySettings);
    }
    void TearDown() override {
        if (running) {
            running->send_signal(SIGTERM);
            EXPECT_TRUE(running->wait().has_value());
        }
        ProgramOnScreen::TearDown();
    }

    // Starts the program once more and waits until its shortcuts are in place and its start-up
    // reconciliation has logged its outcome; then checks what the runs before left.
    void start_next_run() {
        ++runs;
        running = std::make_unique<test::ChildProcess>(command());
        ASSERT_TRUE(running->started());
        ASSERT_TRUE(wait_until([&] {
            return times_logged("INFO [hotkeys] keyboard hook installed") == runs &&
                   times_logged(kReconciled) == runs &&
                   times_logged("INFO Showing and focusing main window\n") == runs;
        })) << log_text();
        ASSERT_NO_FATAL_FAILURE(expect_only_playable_recordings_indexed_once());
    }

    // Opens a video session with the shortcut and confirms the whole screen with Enter.
    void confirm_recording() {
        ++sessions;
        ASSERT_TRUE(xdotool("key shift+Print"));
        ASSERT_TRUE(wait_until([&] { return times_logged(test::kOverlayShown) == sessions; }))
            << log_text();
        ASSERT_TRUE(xdotool("key Return"));
    }

    // Waits until the confirmed recording has run a while, its bar on screen.
    void wait_while_recording() {
        ++recordings;
        ASSERT_TRUE(wait_until([&] {
            return times_logged("INFO [video] frame and bar shown") == recordings;
        })) << log_text();
        std::this_thread::sleep_for(700ms);  // a deliberate length: Stop then has frames to finish
    }

    void kill_after(std::chrono::milliseconds delay) {
        std::this_thread::sleep_for(delay);
        running->send_signal(SIGKILL);
        EXPECT_EQ(running->wait(), 128 + SIGKILL);
        running.reset();
    }

    void expect_only_playable_recordings_indexed_once() const {
        std::map<std::string, size_t> indexed;
        const fs::path catalog = program.data_folder() / "captures.json";
        if (fs::exists(catalog)) {
            const auto records = nlohmann::json::parse(test::read_file(catalog), nullptr, false);
            ASSERT_TRUE(records.is_array()) << test::read_file(catalog);
            for (const auto& record : records) {
                ++indexed[record.value("filePath", "")];
            }
        }
        for (const fs::path& file : files_in(program.pictures_folder())) {
            const std::string name = file.filename().string();
            if (!name.starts_with("video-") || file.extension() != ".mp4") {
                continue;
            }
            const std::string duration = test::command_output(
                "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file.string() +
                "' 2>/dev/null");
            EXPECT_FALSE(duration.empty() || duration.starts_with("N/A"))
                << name << " does not play (run " << runs << ")";
            EXPECT_EQ(indexed[file.string()], 1u) << name << " (run " << runs << ")";
        }
    }

    // For each delay, a run killed that long after the confirm; then the start that follows.
    void kill_after_confirm(const std::vector<std::chrono::milliseconds>& delays) {
        for (const auto delay : delays) {
            SCOPED_TRACE(delay.count());
            ASSERT_NO_FATAL_FAILURE(start_next_run());
            ASSERT_NO_FATAL_FAILURE(confirm_recording());
            kill_after(delay);
        }
        ASSERT_NO_FATAL_FAILURE(start_next_run());
    }

    // For each delay, a run killed that long after the shortcut stopped its recording.
    void kill_after_stop(const std::vector<std::chrono::milliseconds>& delays) {
        for (const auto delay : delays) {
            SCOPED_TRACE(delay.count());
            ASSERT_NO_FATAL_FAILURE(start_next_run());
            ASSERT_NO_FATAL_FAILURE(confirm_recording());
            ASSERT_NO_FATAL_FAILURE(wait_while_recording());
            ASSERT_TRUE(xdotool("key shift+Print"));  // the shortcut stops and keeps
            kill_after(delay);
        }
        ASSERT_NO_FATAL_FAILURE(start_next_run());
    }

    std::unique_ptr<test::ChildProcess> running;
    size_t runs = 0;
    size_t sessions = 0;
    size_t recordings = 0;
};

// Two delays a test, so that each stays well within its time limit on a busy machine.
TEST_F(RecordingCrashProgram, KilledAt0And50MillisecondsAfterTheConfirm) {
    kill_after_confirm({0ms, 50ms});
}

TEST_F(RecordingCrashProgram, KilledAt150And300MillisecondsAfterTheConfirm) {
    kill_after_confirm({150ms, 300ms});
}

TEST_F(RecordingCrashProgram, KilledAt0And50MillisecondsAfterStop) {
    kill_after_stop({0ms, 50ms});
}

TEST_F(RecordingCrashProgram, KilledAt150And300MillisecondsAfterStop) {
    kill_after_stop({150ms, 300ms});
}

TEST_F(RecordingCrashProgram, ASecondSignalWhileTheExitKeepsTheRecording) {
    ASSERT_NO_FATAL_FAILURE(start_next_run());
    ASSERT_NO_FATAL_FAILURE(confirm_recording());
    ASSERT_NO_FATAL_FAILURE(wait_while_recording());
    running->send_signal(SIGTERM);
    ASSERT_TRUE(wait_until([&] { return logged("INFO Exiting Kestrova\n"); })) << log_text();
    running->send_signal(SIGTERM);
    EXPECT_TRUE(running->wait().has_value());
    running.reset();
    ASSERT_NO_FATAL_FAILURE(start_next_run());
}

}  // namespace
}  // namespace kestrova
