// The recorder over the real engine on an X server of the test's own: a start and a stop through
// the recorder's own calls give an H.264 MP4 of the selection's even size in the save folder,
// with its catalog record.
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "catalog/catalog.h"
#include "fakes/fake_monitors.h"
#include "fakes/fake_shell.h"
#include "integration/capture/private_x_server.h"
#include "integration/services/child_process.h"
#include "platform/linux/ffmpeg_encoder.h"
#include "platform/x11/frame_source.h"
#include "quadrant_window.h"
#include "settings/settings_file.h"
#include "support/temp_dir.h"
#include "system/log.h"
#include "system/tasks.h"
#include "video/recorder.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(RecorderEngine, TwoSecondsBecomeAnH264FileOfTheEvenSizeWithItsRecord) {
    test::PrivateXServer server("640x480x24");
    ASSERT_TRUE(server.started());
    test::QuadrantWindow window(server.display_name(), 40, 30, 320, 240);
    test::TempDir dir;
    const auto source = make_x11_frame_source({server.display_name(), nullptr});
    test::FakeShell shell;
    test::FakeMonitorSource monitors;
    monitors.list = {DisplayMonitor{std::nullopt, {0, 0}, {640, 480}, 1.0, true}};
    TaskRuntime tasks;
    App app;
    app.folders.data = dir / "data";
    app.folders.pictures = dir / "Pictures";
    app.folders.logs = dir / "logs";
    app.shell = &shell;
    app.tasks = &tasks;
    app.monitors = &monitors;
    app.frame_source = source.get();
    app.video_encoder = ffmpeg_video_encoder_factory();
    fs::create_directories(app.folders.data);
    log_init(app.folders.logs);
    CaptureSettings settings = default_capture_settings(AppLocale::En);
    settings.after_capture_action = AfterCaptureAction::SaveLocally;
    ASSERT_TRUE(save_settings(app, settings));

    const CaptureMonitor monitor{"Primary monitor@0,0", "", 1.0, {0, 0}, {640, 480}, true};
    const auto started = start_recording(app, monitor, {{40, 30}, {321, 241}});
    ASSERT_TRUE(started) << started.error().detail;
    std::this_thread::sleep_for(2s);
    stop_recording(app, true);
    ASSERT_TRUE(wait_for_finished_recordings(app, 20s));
    ASSERT_TRUE(tasks.shut_down());
    log_close_for_tests();

    const CapturePage page = list_captures(app, 0, std::nullopt);
    ASSERT_EQ(page.items.size(), 1u);
    const CaptureRecord& record = page.items[0];
    EXPECT_EQ(record.width, 320u);
    EXPECT_EQ(record.height, 240u);
    EXPECT_EQ(fs::path(record.file_path).parent_path(), dir / "Pictures" / "Kestrova");
    EXPECT_EQ(record.duration_seconds, 2u);
    ASSERT_TRUE(record.thumbnail_path);
    EXPECT_TRUE(fs::exists(*record.thumbnail_path));

    const auto info = nlohmann::json::parse(test::command_output(
        "ffprobe -v error -show_streams -show_format -of json '" + record.file_path + "'"));
    ASSERT_EQ(info["streams"].size(), 1u);
    EXPECT_EQ(info["streams"][0]["codec_name"], "h264");
    EXPECT_EQ(info["streams"][0]["width"], 320);
    EXPECT_EQ(info["streams"][0]["height"], 240);
    const double seconds = std::stod(info["format"]["duration"].get<std::string>());
    EXPECT_GE(seconds, 1.8);
    EXPECT_LE(seconds, 2.8);
}

}  // namespace
}  // namespace kestrova
