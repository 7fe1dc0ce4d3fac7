/*
 * A test gets a fresh App from CloudTest, the constructor points that App at the fakes held here
 * as members, and the test then drives one recording through start, push_frame and stop. The wall
 * clock names the file and stamps its record, while the steady clock times the frames and the
 * length, so a test sets either without waiting. The order matters: push_frame reads the size that
 * start gave the encoder, and stop returns once the file is finished. An ASSERT inside a helper
 * leaves that helper only, so the calling test runs on.
 */
#pragma once
// What the recorder's tests share: an App over temp folders with the engine's fakes, a fake
// shell with "main", a task runtime, a fake primary monitor of 1920 × 1080, the loopback cloud
// server and clocks the test sets.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_clipboard.h"
#include "fakes/fake_monitors.h"
#include "fakes/fake_recording.h"
#include "settings/settings_file.h"
#include "system/local_time.h"
#include "system/tasks.h"
#include "unit/cloud/cloud_fixture.h"
#include "video/recorder.h"

namespace kestrova::test {

inline const CaptureMonitor kMonitor{"Primary monitor@0,0", "", 1.0, {0, 0}, {1920, 1080}, true};
// Both sides are even, so the recording keeps the full 640 by 360.
inline const PhysicalRect kSelection{{100, 50}, {640, 360}};

class RecorderTest : public CloudTest {
  protected:
    RecorderTest() {
        app.folders.pictures = dir / "Pictures";
        app.tasks = &tasks;
        app.monitors = &monitors;
        app.frame_source = &source;
        app.video_encoder = fake_video_encoder_factory(encoder);
        app.clipboard = &clipboard;
        // The clocks read the members at call time, so a test can change them after construction.
        app.video->clocks.wall = [this] { return wall_now; };
        app.video->clocks.steady = [this] {
            return std::chrono::steady_clock::time_point(std::chrono::milliseconds(steady_ms));
        };
        monitors.list = {DisplayMonitor{std::nullopt, {0, 0}, {1920, 1080}, 1.0, true}};
        WindowOptions main;
        main.label = "main";
        shell.add_window(main);
        std::filesystem::create_directories(app.folders.data);
        use_settings(AfterCaptureAction::SaveLocally, true);
    }
    // Members are destroyed in reverse order, which would take the fakes away before tasks.
    // Shutting the runtime down first ends its jobs while the fakes still exist.
    ~RecorderTest() override { (void)tasks.shut_down(); }

    void use_settings(AfterCaptureAction action, bool keep_local) {
        CaptureSettings settings = default_capture_settings(AppLocale::En);
        settings.after_capture_action = action;
        settings.keep_local = keep_local;
        ASSERT_TRUE(save_settings(app, settings));
    }

    std::filesystem::path save_folder() const { return dir / "Pictures" / "Kestrova"; }
    // The name has a resolution of one second, so two recordings made without moving wall_now ask
    // for the same stem.
    std::string stem() const { return "video-" + format_local_time("%Y%m%d-%H%M%S", wall_now); }
    std::filesystem::path marker() const { return app.folders.data / "recording-in-progress.txt"; }

    void start(const PhysicalRect& selection = kSelection) {
        const auto started = start_recording(app, kMonitor, selection);
        ASSERT_TRUE(started) << started.error().detail;
    }
    void push_frame() {
        const auto& settings = encoder->settings;
        ASSERT_TRUE(source.push(
            TestPicture::filled(settings.width, settings.height, 200, 30, 30).frame(steady_ms)));
    }
    // Stops, then waits until the file is finished and indexed.
    void stop(bool keep) {
        stop_recording(app, keep);
        ASSERT_TRUE(wait_for_finished_recordings(app, std::chrono::seconds(10)));
    }
    std::vector<std::string> event_names() const {
        std::vector<std::string> names;
        for (const auto& emitted : shell.emitted()) {
            names.push_back(emitted.event);
        }
        return names;
    }
    // Compares whole strings, so the call must be spelled exactly as the fake shell records it.
    size_t count_calls(const std::string& call) const {
        const auto calls = shell.calls();
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
    }

    TaskRuntime tasks;
    FakeMonitorSource monitors;
    FakeFrameSource source;
    std::shared_ptr<FakeEncoderLog> encoder = std::make_shared<FakeEncoderLog>();
    FakeClipboard clipboard;
    // The extra 250 ms shows that a record keeps the fraction of a second, which the file name
    // drops.
    SystemTime wall_now =
        std::chrono::system_clock::time_point(std::chrono::seconds(1'781'000'000)) +
        std::chrono::milliseconds(250);
    std::atomic<int64_t> steady_ms{5'000'000};
};

}  // namespace kestrova::test
