// The real program killed while it records, on an X server of the test's own: kill -9 at several
// moments after the recording is named and after Stop, after Cancel, after the save folder
// changed, a second SIGTERM while the exit finishes the recording, the display lost while it
// records, and Stop pressed right after the confirm. Each run starts where the one before ended:
// after every start no "video-*.mp4" in the save folder (or in an earlier one) is without a
// frame by ffprobe, each one is in "captures.json" once, no recording's temporary file is left,
// and no recording killed before its Stop is left. Every round checks that it really recorded,
// and the rounds killed after Stop leave some finished recordings kept.

#include <signal.h>

#include <chrono>
#include <cstdlib>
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
#include "catalog/recording_name.h"
#include "page_inspector.h"
#include "program_on_screen.h"
#include "support/temp_dir.h"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>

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
    void start_next_run(const std::vector<std::string>& environment = {}) {
        ++runs;
        running = std::make_unique<test::ChildProcess>(program.command(
            display_name.empty() ? server.display_name() : display_name, environment));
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
        // A recording killed before its Stop is never a finished file: the start removed it,
        // under either name.
        for (const fs::path& file : cut_off) {
            EXPECT_FALSE(fs::exists(file)) << file << " (run " << runs << ")";
            EXPECT_FALSE(fs::exists(final_name(file))) << file << " (run " << runs << ")";
        }
        EXPECT_FALSE(fs::exists(marker())) << test::read_file(marker());
    }

    fs::path marker() const { return program.data_folder() / "recording-in-progress.txt"; }

    // "video-….mp4" of the ".video-….mp4.part" the marker names.
    static fs::path final_name(const fs::path& temporary) {
        const std::string name = temporary.filename().string();
        return temporary.parent_path() / name.substr(1, name.size() - 6);
    }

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
        EXPECT_EQ(recording.parent_path(), save_folder);
        EXPECT_EQ(test::read_file(marker()), recording_temporary_path(recording).string());
        // Written under its temporary name until it is complete.
        EXPECT_TRUE(fs::exists(recording_temporary_path(recording)));
        EXPECT_FALSE(fs::exists(recording));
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
        for (const fs::path& folder : save_folders) {
            for (const fs::path& file : files_in(folder)) {
                const std::string name = file.filename().string();
                EXPECT_FALSE(name.starts_with(".video-")) << name << " left (run " << runs << ")";
                if (!name.starts_with("video-") || file.extension() != ".mp4") {
                    continue;
                }
                const std::string frames = test::command_output(
                    "ffprobe -v error -select_streams v:0 -count_packets -show_entries "
                    "stream=nb_read_packets -of csv=p=0 '" +
                    file.string() + "' 2>/dev/null");
                EXPECT_GE(std::atoi(frames.c_str()), 1)
                    << name << " has no frame (run " << runs << ")";
                EXPECT_EQ(indexed[file.string()], 1u) << name << " (run " << runs << ")";
            }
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
            EXPECT_EQ(named.parent_path(), save_folder);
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

    // How many recordings have ended, kept or found empty.
    size_t endings() const {
        return times_logged("INFO [video] saved ") +
               times_logged("nothing was recorded: the recording stopped before its first frame");
    }

    // Points the settings at another save folder, as the user would between two runs.
    void change_save_folder(const fs::path& folder) {
        save_folder = folder;
        save_folders.push_back(folder);
        write_settings(R"({"afterCaptureAction": "save-locally", "selectionConfirmationMode": )"
                       R"("immediate", "locale": "en", "saveDirectory": )" +
                       nlohmann::json(folder.string()).dump() + "}");
    }

    std::unique_ptr<test::ChildProcess> running;
    std::string display_name;  // another server's, once the first one is gone
    fs::path save_folder = program.pictures_folder();
    std::vector<fs::path> save_folders{program.pictures_folder()};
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

TEST_F(RecordingCrashProgram, ACutOffRecordingGoesAfterTheSaveFolderChanged) {
    ASSERT_NO_FATAL_FAILURE(start_next_run());
    ASSERT_NO_FATAL_FAILURE(confirm_recording());
    const fs::path recording = wait_while_recording();
    ASSERT_FALSE(recording.empty());
    kill_after(0ms);
    cut_off.push_back(recording_temporary_path(recording));
    change_save_folder(program.home / "Elsewhere");
    ASSERT_NO_FATAL_FAILURE(start_next_run());
    EXPECT_TRUE(logged("INFO [video] removed " + recording_temporary_path(recording).string()))
        << log_text();
}

TEST_F(RecordingCrashProgram, KilledAt0And20MillisecondsAfterCancel) {
    for (const auto delay : {0ms, 20ms}) {
        SCOPED_TRACE(delay.count());
        test::PageInspector main;
        ASSERT_NO_FATAL_FAILURE(start_next_run({main.environment()}));
        ASSERT_TRUE(main.connect()) << log_text();
        test::PageInspector bar{main, "index.html?video-bar=1"};
        ASSERT_NO_FATAL_FAILURE(confirm_recording());
        const fs::path recording = wait_while_recording();
        ASSERT_FALSE(recording.empty());
        ASSERT_TRUE(bar.connect()) << log_text();
        // The bar's page is up with its buttons: the Cancel goes as its button sends it.
        ASSERT_TRUE(wait_until([&] {
            return bar.evaluate("document.querySelector('.video-bar__cancel') !== null") == "true";
        }));
        // No answer comes back: the Cancel closes the bar, and its page with it, as it ends.
        (void)bar.start("cancel_video_command");
        ASSERT_TRUE(wait_closely([&] {
            return logged("INFO [video] finishing " + recording.string());
        })) << log_text();
        kill_after(delay);
        cut_off.push_back(recording_temporary_path(recording));
    }
    ASSERT_NO_FATAL_FAILURE(start_next_run());
    const auto records = nlohmann::json::parse(
        test::read_file(program.data_folder() / "captures.json"), nullptr, false);
    EXPECT_TRUE(records.is_discarded() || records.empty()) << records.dump();
}

TEST_F(RecordingCrashProgram, StopPressedRightAfterTheConfirmKeepsNoEmptyVideo) {
    ASSERT_NO_FATAL_FAILURE(start_next_run());
    size_t ended = 0;
    for (const auto delay : {0ms, 20ms, 50ms, 100ms}) {
        SCOPED_TRACE(delay.count());
        ++sessions;
        ASSERT_TRUE(xdotool("key shift+Print"));
        ASSERT_TRUE(wait_until([&] { return times_logged(test::kOverlayShown) == sessions; }))
            << log_text();
        // The overlay holds the keyboard, so the Enter reaches its page.
        ASSERT_TRUE(wait_until([&] { return test::keyboard_taken(display); })) << log_text();
        ASSERT_TRUE(xdotool("key Return"));
        // Timed from the moment the overlay lets the keyboard go, when the shortcut is heard
        // again: the start is under way or has only just stored its recording.
        ASSERT_TRUE(wait_closely([&] { return !test::keyboard_taken(display); }));
        std::this_thread::sleep_for(delay);
        ASSERT_TRUE(xdotool("key shift+Print"));
        ++ended;
        ASSERT_TRUE(wait_until([&] { return endings() == ended; })) << log_text();
        ASSERT_TRUE(wait_until([&] { return !fs::exists(marker()); })) << log_text();
        ASSERT_NO_FATAL_FAILURE(expect_only_playable_recordings_indexed_once());
    }
    EXPECT_FALSE(logged("Region capture ignored")) << log_text();
    running->send_signal(SIGTERM);
    EXPECT_EQ(running->wait(), 0);
    running.reset();
    ASSERT_NO_FATAL_FAILURE(start_next_run());
}

TEST_F(RecordingCrashProgram, ALostDisplayEndsItInTimeAndKeepsTheRecordingOnce) {
    ASSERT_NO_FATAL_FAILURE(start_next_run());
    ASSERT_NO_FATAL_FAILURE(confirm_recording());
    const fs::path recording = wait_while_recording();
    ASSERT_FALSE(recording.empty());
    // The test's own connection goes first, or Xlib would end the test with the server.
    XCloseDisplay(display);
    display = nullptr;
    const auto lost = std::chrono::steady_clock::now();
    server.kill_now();
    const auto code = running->wait(30s);
    ASSERT_TRUE(code.has_value()) << "still running without a display\n" << log_text();
    EXPECT_LT(std::chrono::steady_clock::now() - lost, 20s);
    EXPECT_EQ(*code, 1) << log_text();
    running.reset();
    EXPECT_FALSE(logged("the shut-down did not end within")) << log_text();

    // On a display of its own, the next start finds the recording kept and indexed once.
    test::PrivateXServer next("1280x720x24");
    ASSERT_TRUE(next.started());
    display_name = next.display_name();
    ASSERT_NO_FATAL_FAILURE(start_next_run());
    EXPECT_TRUE(fs::exists(recording)) << log_text();
    running->send_signal(SIGTERM);
    EXPECT_TRUE(running->wait().has_value());
    running.reset();
}

}  // namespace
}  // namespace kestrova
