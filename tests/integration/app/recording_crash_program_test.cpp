// The real program killed while it records, on an X server of the test's own: kill -9 at several
// moments after the recording is named and after Stop, and a second SIGTERM while the exit
// finishes the recording. Each run starts where the one before was killed: after every start no
// "video-*.mp4" in the save folder fails ffprobe, each one is in "captures.json" once, and no
// recording killed before its Stop is left. Every round checks that it really recorded, and the
// rounds killed after Stop leave some finished recordings kept.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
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
            // A kept recording shows main as well: only this run's lines count.
            const std::string log = log_text();
            const size_t from = log.rfind("INFO Starting Kestrova");
            const auto since_start = [&](std::string_view line) {
                return from != std::string::npos && log.find(line, from) != std::string::npos;
            };
            return times_logged("INFO Starting Kestrova") == runs &&
                   since_start("INFO [hotkeys] keyboard hook installed") &&
                   since_start(kReconciled) &&
                   since_start("INFO Showing and focusing main window\n");
        })) << log_text();
        ASSERT_NO_FATAL_FAILURE(expect_only_playable_recordings_indexed_once());
        // A recording killed before its Stop is never a finished file: the start removed it.
        for (const fs::path& file : cut_off) {
            EXPECT_FALSE(fs::exists(file)) << file << " (run " << runs << ")";
        }
        EXPECT_FALSE(fs::exists(marker())) << test::read_file(marker());
    }

    fs::path marker() const { return program.data_folder() / "recording-in-progress.txt"; }

    // Waits for `done`, asked every millisecond so that what follows comes right after it, up
    // to a minute.
    static bool wait_closely(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    // The recording the marker names, looked for from the confirm on (the name goes in before
    // the file is made); empty when none was named within a minute.
    fs::path named_recording() const {
        std::string named;
        wait_closely([&] {
            named = test::read_file(marker());
            return !named.empty();
        });
        return named;
    }

    // The files the starts logged they record to ("[video] recording WxH at X,Y to PATH"), in
    // the order they started.
    std::vector<fs::path> logged_recordings() const {
        constexpr std::string_view kRecording = "INFO [video] recording ";
        constexpr std::string_view kTo = " to ";
        std::vector<fs::path> files;
        const std::string log = log_text();
        for (size_t line = log.find(kRecording); line != std::string::npos;
             line = log.find(kRecording, line + 1)) {
            const size_t end = log.find('\n', line);
            const size_t to = log.find(kTo, line);
            if (to != std::string::npos && to < end) {
                files.emplace_back(log.substr(to + kTo.size(), end - to - kTo.size()));
            }
        }
        return files;
    }

    // Opens a video session with the shortcut and confirms the whole screen with Enter.
    void confirm_recording() {
        ++sessions;
        ASSERT_TRUE(xdotool("key shift+Print"));
        ASSERT_TRUE(wait_until([&] { return times_logged(test::kOverlayShown) == sessions; }))
            << log_text();
        ASSERT_TRUE(xdotool("key Return"));
    }

    // Waits until the confirmed recording has run a while, its bar on screen; its file, named
    // by the marker and there.
    fs::path wait_while_recording() {
        ++recordings;
        std::vector<fs::path> started;
        EXPECT_TRUE(wait_until([&] {
            started = logged_recordings();
            return started.size() == recordings &&
                   times_logged("INFO [video] frame and bar shown") == recordings;
        })) << log_text();
        if (started.size() != recordings) {
            return {};
        }
        const fs::path recording = started.back();
        EXPECT_EQ(recording.parent_path(), program.pictures_folder());
        EXPECT_EQ(test::read_file(marker()), recording.string());
        EXPECT_TRUE(fs::exists(recording));
        std::this_thread::sleep_for(700ms);  // a deliberate length: Stop then has frames to finish
        return recording;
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

    // For each delay, a run killed that long after the confirmed recording was named in the
    // marker (its file made, or about to be); then the start that follows.
    void kill_after_named(const std::vector<std::chrono::milliseconds>& delays) {
        for (const auto delay : delays) {
            SCOPED_TRACE(delay.count());
            ASSERT_NO_FATAL_FAILURE(start_next_run());
            ASSERT_NO_FATAL_FAILURE(confirm_recording());
            const fs::path named = named_recording();
            ASSERT_FALSE(named.empty()) << "the confirm started no recording\n" << log_text();
            EXPECT_EQ(named.parent_path(), program.pictures_folder());
            kill_after(delay);
            cut_off.push_back(named);
        }
        ASSERT_NO_FATAL_FAILURE(start_next_run());
    }

    // For each delay, a run killed that long after the shortcut stopped its recording, then
    // one killed as soon as its recording is logged finished (its record and marker line may
    // still be on their way); each with the start that follows.
    void kill_after_stop(const std::vector<std::chrono::milliseconds>& delays) {
        for (const auto delay : delays) {
            SCOPED_TRACE(delay.count());
            ASSERT_NO_FATAL_FAILURE(start_next_run());
            ASSERT_NO_FATAL_FAILURE(confirm_recording());
            const fs::path recording = wait_while_recording();
            ASSERT_FALSE(recording.empty());
            ASSERT_TRUE(xdotool("key shift+Print"));  // the shortcut stops and keeps
            kill_after(delay);
        }
        SCOPED_TRACE("once finished");
        ASSERT_NO_FATAL_FAILURE(start_next_run());
        ASSERT_NO_FATAL_FAILURE(confirm_recording());
        const fs::path finished = wait_while_recording();
        ASSERT_FALSE(finished.empty());
        ASSERT_TRUE(xdotool("key shift+Print"));
        ASSERT_TRUE(wait_closely([&] { return logged("INFO [video] saved " + finished.string()); }))
            << log_text();
        kill_after(0ms);
        ASSERT_NO_FATAL_FAILURE(start_next_run());
        // Kept, and indexed once as every recording left is (checked by the start above).
        EXPECT_TRUE(fs::exists(finished)) << log_text();
    }

    std::unique_ptr<test::ChildProcess> running;
    size_t runs = 0;
    size_t sessions = 0;
    size_t recordings = 0;
    std::vector<fs::path> cut_off;  // recordings killed before their Stop
};

// Two delays a test, so that each stays well within its time limit on a busy machine.
TEST_F(RecordingCrashProgram, KilledAt0And50MillisecondsAfterTheRecordingIsNamed) {
    kill_after_named({0ms, 50ms});
}

TEST_F(RecordingCrashProgram, KilledAt150And300MillisecondsAfterTheRecordingIsNamed) {
    kill_after_named({150ms, 300ms});
}

TEST_F(RecordingCrashProgram, KilledAt0And50MillisecondsAfterStop) {
    kill_after_stop({0ms, 50ms});
}

TEST_F(RecordingCrashProgram, KilledAt150And300MillisecondsAfterStop) {
    kill_after_stop({150ms, 300ms});
}

TEST_F(RecordingCrashProgram, ASecondSignalWhileTheExitFinishesTheRecording) {
    ASSERT_NO_FATAL_FAILURE(start_next_run());
    ASSERT_NO_FATAL_FAILURE(confirm_recording());
    const fs::path recording = wait_while_recording();
    ASSERT_FALSE(recording.empty());
    running->send_signal(SIGTERM);
    // The second signal comes once the exit has begun to finish the recording, and ends it.
    ASSERT_TRUE(wait_closely([&] {
        return logged("INFO [video] finishing " + recording.string());
    })) << log_text();
    ASSERT_TRUE(logged("INFO Exiting Kestrova\n")) << log_text();
    running->send_signal(SIGTERM);
    EXPECT_EQ(running->wait(), 128 + SIGTERM) << log_text();
    running.reset();
    EXPECT_TRUE(logged("INFO Ending Kestrova at once on a second signal\n")) << log_text();
    ASSERT_NO_FATAL_FAILURE(start_next_run());
}

}  // namespace
}  // namespace kestrova
