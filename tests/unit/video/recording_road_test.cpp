// The road to and from the recorder through the real dispatcher, area session and commands over
// the engine's fakes: the record-video action, the video area session's confirm and cancel, and
// the quit that keeps a running recording.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/dispatch.h"
#include "capture/session.h"
#include "catalog/catalog.h"
#include "commands/command_list.h"
#include "commands/dispatcher.h"
#include "events/events.h"
#include "exit/orderly_exit.h"
#include "fakes/fake_screen.h"
#include "support/eventually.h"
#include "tray/tray_menu.h"
#include "unit/video/recorder_fixture.h"
#include "video/recording_windows.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::emitted_payloads;
using test::eventually;
using test::kMonitor;

const std::string kMonitorId = "DP-1@0,0";

class RecordingRoad : public test::RecorderTest {
  protected:
    RecordingRoad() : commands(app, [](std::function<void()> task) { task(); }) {
        app.folders.cache = dir / "cache";
        app.screen = &screen;
        monitors.list = {DisplayMonitor{"DP-1", {0, 0}, {320, 240}, 1.0, true}};
        register_all_commands(commands);
    }

    // The answer of a command the overlay or the bar sends.
    std::pair<bool, std::string> call(const std::string& name,
                                      nlohmann::json payload = nlohmann::json::object()) {
        std::pair<bool, std::string> answer;
        commands.invoke(Invocation{name, "region-selector-primary", std::move(payload)},
                        Responder([&](bool ok, std::string body) {
                            answer = {ok, body};
                        }));
        return answer;
    }
    std::pair<bool, std::string> confirm(double x, double y, double width, double height) {
        return call(
            "confirm_region_capture_command",
            {{"monitorId", kMonitorId},
             {"logicalRect",
              {{"origin", {{"x", x}, {"y", y}}}, {"size", {{"width", width}, {"height", height}}}}},
             {"source", "enter"}});
    }

    std::optional<RegionPurpose> session_purpose() {
        std::lock_guard lock(app.region_capture->mutex);
        if (!app.region_capture->session) {
            return std::nullopt;
        }
        return app.region_capture->session->purpose;
    }
    std::string preview_path() {
        std::lock_guard lock(app.region_capture->mutex);
        return app.region_capture->session ? app.region_capture->session->preview_path : "";
    }
    bool window_exists(const std::string& label) const { return shell.window(label).has_value(); }
    bool windows_prepared() const {
        return window_exists("video-frame") && window_exists("video-bar");
    }

    // A recording start held inside its capture's prepare, on a thread of its own, until
    // `release`: what a start under way looks like to the session, the cancel and the exit.
    class HeldStart {
      public:
        explicit HeldStart(RecordingRoad& road) : road_(road) {
            road_.source.on_prepare = [this] {
                std::unique_lock lock(mutex_);
                preparing_ = true;
                changed_.notify_all();
                changed_.wait(lock, [this] { return !held_; });
            };
            thread_ = std::thread([this] { road_.start(); });
        }
        ~HeldStart() { release(); }

        // Waits until the start has reached the prepare.
        bool preparing() {
            std::unique_lock lock(mutex_);
            return changed_.wait_for(lock, 10s, [this] { return preparing_; });
        }
        void release() {
            {
                std::lock_guard lock(mutex_);
                held_ = false;
            }
            changed_.notify_all();
            if (thread_.joinable()) {
                thread_.join();
            }
            road_.source.on_prepare = nullptr;
        }

      private:
        RecordingRoad& road_;
        std::mutex mutex_;
        std::condition_variable changed_;
        bool preparing_ = false;
        bool held_ = true;
        std::thread thread_;
    };

    // The record-video action, until its area session is stored and shown.
    void open_video_session() {
        dispatch_capture(app, HotkeyAction::RecordVideo);
        ASSERT_TRUE(eventually([&] { return session_purpose() == RegionPurpose::Video; }));
        ASSERT_TRUE(eventually([&] { return windows_prepared(); }));
        ASSERT_TRUE(call("show_region_overlay_command").first);
    }

    test::FakeScreenGrabber screen;
    Dispatcher commands;
};

TEST_F(RecordingRoad, RecordVideoOpensAVideoSessionAndASecondIsRefused) {
    ASSERT_NO_FATAL_FAILURE(open_video_session());
    EXPECT_FALSE(shell.window("video-frame")->visible);
    EXPECT_FALSE(shell.window("video-bar")->visible);

    shell.clear_calls();
    dispatch_capture(app, HotkeyAction::RecordVideo);
    ASSERT_TRUE(eventually(
        [&] { return log_count("Region capture ignored: capture session already active") == 1; }));
    EXPECT_EQ(session_purpose(), RegionPurpose::Video);
    EXPECT_FALSE(is_recording(app));
}

TEST_F(RecordingRoad, AVideoConfirmAnswersBeforeTheRecordingStartsAndTheActionStopsIt) {
    ASSERT_NO_FATAL_FAILURE(open_video_session());
    const fs::path preview = preview_path();
    ASSERT_TRUE(fs::exists(preview));

    // The only worker is busy, so the recording cannot have begun when the confirm answers.
    TaskRuntime one_worker(TaskRuntimeOptions{.max_workers = 1});
    app.tasks = &one_worker;
    std::mutex mutex;
    std::condition_variable changed;
    bool busy = true;
    ASSERT_TRUE(one_worker.spawn([&] {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !busy; });
    }));
    EXPECT_EQ(confirm(40, 30, 101, 81), (std::pair<bool, std::string>{true, "null"}));
    EXPECT_TRUE(source.prepared.empty());
    EXPECT_FALSE(recording_status(app).recording);
    // Yet the start counts from the confirm on: the action now stops it, opening no session.
    EXPECT_TRUE(is_recording(app));
    EXPECT_FALSE(session_purpose());
    EXPECT_FALSE(shell.window("region-selector-primary")->visible);
    EXPECT_FALSE(fs::exists(preview));
    {
        std::lock_guard lock(mutex);
        busy = false;
    }
    changed.notify_all();
    ASSERT_TRUE(eventually([&] { return recording_status(app).recording; }));
    // The windows come up on a job of the runtime after the store; the start is announced once
    // they are, and only then may the runtime be drained (which gives back a job not begun).
    ASSERT_TRUE(eventually([&] { return !emitted_payloads(shell, kVideoStartedEvent).empty(); }));
    ASSERT_TRUE(one_worker.shut_down());
    app.tasks = &tasks;
    EXPECT_EQ(source.prepared.at(0), (PhysicalRect{{40, 30}, {100, 80}}));
    EXPECT_TRUE(shell.window("video-frame")->visible);
    push_frame();

    dispatch_capture(app, HotkeyAction::RecordVideo);
    ASSERT_TRUE(wait_for_finished_recordings(app, 10s));
    EXPECT_FALSE(is_recording(app));
    EXPECT_FALSE(session_purpose());
    EXPECT_EQ(emitted_payloads(shell, kVideoSavedEvent).size(), 1u);
    EXPECT_FALSE(window_exists("video-bar"));
}

TEST_F(RecordingRoad, CancellingAVideoSessionClosesItsWindowsAndLeavesMainAsItWas) {
    for (const bool main_was_visible : {false, true}) {
        SCOPED_TRACE(main_was_visible ? "main visible" : "main hidden");
        ASSERT_TRUE(main_was_visible ? shell.show_window("main") : shell.hide_window("main"));
        ASSERT_NO_FATAL_FAILURE(open_video_session());
        shell.clear_calls();
        EXPECT_EQ(call("cancel_region_capture_command"),
                  (std::pair<bool, std::string>{true, "null"}));
        EXPECT_FALSE(windows_prepared());
        const auto calls = shell.calls();
        EXPECT_NE(std::find(calls.begin(), calls.end(), "close video-frame"), calls.end());
        EXPECT_TRUE(std::none_of(calls.begin(), calls.end(), [](const std::string& call) {
            return call.ends_with(" main");
        })) << testing::PrintToString(calls);
        EXPECT_EQ(shell.window("main")->visible, main_was_visible);
    }
}

TEST_F(RecordingRoad, ACancelledSessionLeavesTheWindowsOfARunningRecording) {
    start();
    // Shown by a task of their own once the recording runs.
    ASSERT_TRUE(eventually([&] { return windows_prepared(); }));
    region_session_thread(app, RegionPurpose::Video);
    ASSERT_EQ(session_purpose(), RegionPurpose::Video);
    cancel_region_capture(app, *app.region_capture);
    ASSERT_TRUE(windows_prepared());
    EXPECT_TRUE(shell.window("video-bar")->visible);
    EXPECT_TRUE(is_recording(app));
    stop(false);
}

TEST_F(RecordingRoad, ACancelledSessionLeavesTheWindowsOfAStartUnderWay) {
    HeldStart starting(*this);
    ASSERT_TRUE(starting.preparing());
    ASSERT_TRUE(eventually([&] { return windows_prepared(); }));  // shown as the start begins
    region_session_thread(app, RegionPurpose::Video);
    cancel_region_capture(app, *app.region_capture);
    EXPECT_TRUE(windows_prepared());
    starting.release();
    EXPECT_TRUE(shell.window("video-bar")->visible);
    stop(false);
}

class QuitWhileRecording : public RecordingRoad {
  protected:
    QuitWhileRecording() {
        install_recorder_exit_step(app);
        // The exit runs on a thread of its own, never the main thread.
        shell.set_on_main_thread(false);
    }
};

TEST_F(QuitWhileRecording, TheFileIsFinishedAndIndexedBeforeTheExit) {
    start();
    push_frame();
    handle_tray_menu_event(app, "quit");
    ASSERT_TRUE(eventually([&] { return shell.exit_code().has_value(); }));
    EXPECT_EQ(shell.exit_code(), 0);
    EXPECT_TRUE(find_capture(app, stem()));
    EXPECT_EQ(emitted_payloads(shell, kVideoSavedEvent).size(), 1u);
    EXPECT_TRUE(log_count("Exiting Kestrova"));
}

TEST_F(QuitWhileRecording, AStartUnderWayIsWaitedForAndNoLaterOneBegins) {
    HeldStart starting(*this);
    ASSERT_TRUE(starting.preparing());
    handle_tray_menu_event(app, "quit");
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(shell.exit_code().has_value()) << "the exit waits for the start";
    starting.release();
    ASSERT_TRUE(eventually([&] { return shell.exit_code().has_value(); }));
    // Stopped before its first frame, it held nothing to keep; nothing is left of it.
    EXPECT_FALSE(find_capture(app, stem()));
    EXPECT_FALSE(fs::exists(save_folder() / (stem() + ".mp4")));
    EXPECT_TRUE(log_count("nothing was recorded: the recording stopped before its first frame"));
    EXPECT_FALSE(is_recording(app));

    EXPECT_TRUE(start_recording(app, kMonitor, test::kSelection));
    EXPECT_FALSE(is_recording(app));
    EXPECT_EQ(source.prepared.size(), 1u);
}

TEST_F(QuitWhileRecording, AFinishingHeldPastTheLimitDoesNotKeepTheProgramFromEnding) {
    TaskRuntime quick(TaskRuntimeOptions{.shutdown_grace = 100ms});
    app.tasks = &quick;
    app.video->exit_wait = 200ms;
    start();
    encoder->hold();
    push_frame();
    handle_tray_menu_event(app, "quit");
    ASSERT_TRUE(eventually([&] { return shell.exit_code().has_value(); }));
    EXPECT_FALSE(find_capture(app, stem()));
    EXPECT_TRUE(
        log_count("[video] a recording was still being finished after 200 ms; exiting without it"));
    encoder->release();
    ASSERT_TRUE(wait_for_finished_recordings(app, 10s));
    EXPECT_TRUE(find_capture(app, stem()));
    app.tasks = &tasks;
    EXPECT_TRUE(quick.shut_down());
}

}  // namespace
}  // namespace kestrova
