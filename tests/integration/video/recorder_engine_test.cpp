// The recorder over the real engine on an X server of the test's own: a start and a stop through
// the recorder's own calls give an H.264 MP4 of the selection's even size in the save folder,
// with its catalog record. And over the real encoder on a save folder that fills up: the
// recording ends by itself, tells why and leaves nothing broken.
#include <sys/mount.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "catalog/catalog.h"
#include "catalog/cut_off_recording.h"
#include "events/events.h"
#include "fakes/fake_monitors.h"
#include "fakes/fake_recording.h"
#include "fakes/fake_shell.h"
#include "handle/app.h"
#include "integration/capture/private_x_server.h"
#include "integration/services/child_process.h"
#include "platform/linux/ffmpeg_encoder.h"
#include "platform/x11/frame_source.h"
#include "quadrant_window.h"
#include "settings/settings_file.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "system/log.h"
#include "system/tasks.h"
#include "video/recorder.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The services a recording needs, over `frames` and the real encoder, with the folders in
// `dir` and "save-locally" stored, on one monitor of `size`.
struct RecordingServices {
    // App keeps raw pointers to the shell, tasks and monitors that sit beside it, so this struct
    // has to stay where it was built. The frame source belongs to the caller and must outlive it.
    RecordingServices(const fs::path& dir, FrameSource* frames, PhysicalSize size) {
        monitors.list = {DisplayMonitor{std::nullopt, {0, 0}, size, 1.0, true}};
        app.folders.data = dir / "data";
        app.folders.pictures = dir / "Pictures";
        app.folders.logs = dir / "logs";
        app.shell = &shell;
        app.tasks = &tasks;
        app.monitors = &monitors;
        app.frame_source = frames;
        app.video_encoder = ffmpeg_video_encoder_factory();
        fs::create_directories(app.folders.data);
        log_init(app.folders.logs);
        CaptureSettings settings = default_capture_settings(AppLocale::En);
        settings.after_capture_action = AfterCaptureAction::SaveLocally;
        // A constructor cannot use ASSERT_TRUE, so the outcome is kept for each test to check
        // before it records.
        stored = save_settings(app, settings).has_value();
    }

    test::FakeShell shell;
    test::FakeMonitorSource monitors;
    TaskRuntime tasks;
    App app;
    bool stored = false;
};

TEST(RecorderEngine, TwoSecondsBecomeAnH264FileOfTheEvenSizeWithItsRecord) {
    test::PrivateXServer server("640x480x24");
    ASSERT_TRUE(server.started());
    // The window covers the selection except for its last column and row, which the even size cuts
    // off again.
    test::QuadrantWindow window(server.display_name(), 40, 30, 320, 240);
    test::TempDir dir;
    const auto source = make_x11_frame_source({server.display_name(), nullptr});
    RecordingServices services(dir.path(), source.get(), {640, 480});
    ASSERT_TRUE(services.stored);
    App& app = services.app;
    TaskRuntime& tasks = services.tasks;

    const CaptureMonitor monitor{"Primary monitor@0,0", "", 1.0, {0, 0}, {640, 480}, true};
    // The selection is odd on purpose: 321 × 241 has to come out as 320 × 240, in the catalog
    // record as well as in the file.
    const auto started = start_recording(app, monitor, {{40, 30}, {321, 241}});
    ASSERT_TRUE(started) << started.error().detail;
    std::this_thread::sleep_for(2s);
    stop_recording(app, true);
    // Stopping does not yet mean the file is done, so the test waits up to 20 s for it, then ends
    // the tasks and closes the log before it reads the catalog.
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
    // One stream means video alone, with no sound track beside it.
    ASSERT_EQ(info["streams"].size(), 1u);
    EXPECT_EQ(info["streams"][0]["codec_name"], "h264");
    EXPECT_EQ(info["streams"][0]["width"], 320);
    EXPECT_EQ(info["streams"][0]["height"], 240);
    // ffprobe writes the duration as a JSON string, hence the conversion. The range leaves room
    // around the 2 s sleep for the start and the stop.
    const double seconds = std::stod(info["format"]["duration"].get<std::string>());
    EXPECT_GE(seconds, 1.8);
    EXPECT_LE(seconds, 2.8);
}

// A small tmpfs mounted over a folder for the test's life; not mounted where the system does
// not allow it.
class SmallDisk {
  public:
    // A refused mount does not throw: the reason is kept, and the test can skip itself. errno is
    // read straight after the call, before anything else can change it.
    SmallDisk(const fs::path& folder, const char* size) : folder_(folder) {
        fs::create_directories(folder);
        const std::string options = std::string("size=") + size + ",mode=0700";
        mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!mounted_) {
            error_ = std::strerror(errno);
        }
    }
    ~SmallDisk() {
        // Only a mount made here is undone. MNT_DETACH takes the folder out of the tree even if a
        // file in it is still open.
        if (mounted_) {
            ::umount2(folder_.c_str(), MNT_DETACH);
        }
    }
    // A copy would unmount the same folder a second time.
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

  private:
    fs::path folder_;
    bool mounted_ = false;
    std::string error_;
};

// The frames are made up but the encoder is real, so the failed write comes from the file system
// itself. The test follows it from the refused frame through the emitted error to the empty folder
// and catalog.
TEST(RecorderEngine, AFullSaveFolderEndsTheRecordingAtOnceAndLeavesNothingBroken) {
    test::TempDir dir;
    const fs::path save_folder = dir / "Pictures" / "Kestrova";
    // Declared after `dir` and before the services, so the services end first, then the mount, and
    // the temp folder last.
    SmallDisk disk(save_folder, "256k");
    if (!disk.mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
    }
    test::FakeFrameSource source;
    RecordingServices services(dir.path(), &source, {1920, 1080});
    ASSERT_TRUE(services.stored);
    App& app = services.app;
    TaskRuntime& tasks = services.tasks;
    test::FakeShell& shell = services.shell;

    const CaptureMonitor monitor{"Primary monitor@0,0", "", 1.0, {0, 0}, {1920, 1080}, true};
    const auto started = start_recording(app, monitor, {{0, 0}, {320, 240}});
    ASSERT_TRUE(started) << started.error().detail;

    // Noise compresses badly: the folder fills within a few dozen frames.
    std::mt19937 random(48);
    // At four bytes a pixel each picture is 320 * 240 * 4 = 307,200 bytes, more than the whole
    // 262,144-byte disk before compression. Cycling through eight of them makes each frame differ
    // from the one before.
    std::vector<test::TestPicture> noise(8, test::TestPicture::filled(320, 240, 0, 0, 0));
    for (test::TestPicture& picture : noise) {
        for (uint8_t& byte : picture.rgba) {
            byte = static_cast<uint8_t>(random());
        }
    }
    int64_t stamp = 0;
    bool refused = false;
    // A push that answers false is how the ended recording shows here, and it stops the loop. The
    // cap of 20,000 frames keeps the test finite if the disk never fills; the 2 ms pause leaves
    // the encoder time to work.
    for (size_t frame = 0; frame < 20'000 && !refused; ++frame, stamp += 333'334) {
        refused = !source.push(noise[frame % noise.size()].frame(stamp));
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(refused) << "the folder never filled";

    // No Stop: the recording ends by itself, its windows closed and the error told.
    const auto told = [&] {
        // Every poll reads the emitted events afresh, because the error may arrive after the
        // refused push.
        for (const auto& emitted : shell.emitted()) {
            if (emitted.event == kCaptureErrorEvent) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(test::eventually(told, 2s)) << "no error within 2 s of the failed write";
    // The error may be told before the clean-up is over, so the state, the folder and the catalog
    // are checked only after this wait.
    ASSERT_TRUE(wait_for_finished_recordings(app, 20s));
    EXPECT_FALSE(is_recording(app));
    ASSERT_TRUE(tasks.shut_down());
    log_close_for_tests();

    const auto calls = shell.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "close video-bar"), calls.end());
    nlohmann::ordered_json error;
    // If several errors were emitted, the last one is kept for the checks below.
    for (const auto& emitted : shell.emitted()) {
        if (emitted.event == kCaptureErrorEvent) {
            error = emitted.payload;
        }
    }
    EXPECT_EQ(error["code"], "video-record");
    EXPECT_EQ(fs::path(error["path"].get<std::string>()).parent_path(), save_folder);
    // This is the system's own text for ENOSPC, so the detail has to carry the real cause of the
    // failed write.
    EXPECT_NE(error["detail"].get<std::string>().find("No space left on device"), std::string::npos)
        << error.dump();
    // The small disk is still mounted here, so this looks at the folder the encoder wrote to and
    // not at the one beneath the mount.
    EXPECT_TRUE(fs::is_empty(save_folder)) << "a broken file stayed";
    EXPECT_TRUE(list_captures(app, 0, std::nullopt).items.empty());
    // Besides the finished records, no entry of a recording under way may stay behind.
    EXPECT_TRUE(recordings_in_progress(app).empty());
}

}  // namespace
}  // namespace kestrova
