/*
 * Drives a screen recording from start to finished file with a fake frame source and a fake
 * encoder, so no real screen or codec is involved. A test starts a capture through the fixture,
 * pushes pictures with chosen grab times, and reads what reached the encoder from a shared log.
 * Stopping the capture ends the grabbing, and finishing the recorder then completes the file, so a
 * capture that failed can still yield its earlier frames. Times are in 100 ns units, and stamps in
 * the video count from the first frame. The encoder works on its own thread, which is why some
 * tests hold it back or wait for it.
 */
#include "video/screen_recorder.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_recording.h"
#include "support/temp_dir.h"
#include "video/recording_capture.h"

namespace kestrova {
namespace {

using test::FakeEncoderLog;
using test::FakeFrameSource;
using test::TestPicture;

// Far from zero, so a stamp that was not made relative to the first frame would show up at once in
// the expected values.
constexpr int64_t kBoot = 36'000'000'000;  // an hour after boot, in 100 ns

// A recording of a 32 × 16 crop at (8, 4) of a monitor at (100, 200), over the fakes, with a
// clock the test sets.
struct RecordingFixture {
    // Declared before path, whose initializer reads it; members are initialized in declaration
    // order.
    test::TempDir dir;
    std::filesystem::path path = dir / "video-20250102-030405.mp4";
    FakeFrameSource source;
    std::shared_ptr<FakeEncoderLog> log = std::make_shared<FakeEncoderLog>();
    // Read through the clock callback each time it is called, so a test moves time by assigning
    // here, even after the capture has started.
    int64_t now = kBoot;
    RecordingCrop crop{8, 4, 32, 16};
    std::vector<std::string> failures;  // what the capture's failure handler was told

    // Both callbacks hold this fixture's address, so it must stay in place and outlive the
    // capture. The tests declare the fixture first, which destroys the capture before it. Changes
    // to path, crop or the fakes' failure settings belong before this call.
    Result<RecordingCapture, std::string> start() {
        return RecordingCapture::start(
            source, test::fake_video_encoder_factory(log), path, {100, 200}, crop,
            [this] { return now; },
            [this](const std::string& error) { failures.push_back(error); });
    }
};

TEST(RecordingBitRate, IsThreeBitsAPixelWithinItsBounds) {
    // 640 × 480 × 3 is 921,600, below the floor, so 2,000,000 is used.
    EXPECT_EQ(recording_bit_rate(640, 480), 2'000'000);
    // 1920 × 1080 × 3 is 6,220,800, between the bounds and so unchanged.
    EXPECT_EQ(recording_bit_rate(1920, 1080), 6'220'800);
    // 3840 × 2160 × 3 is 24,883,200, which the ceiling cuts to 24,000,000.
    EXPECT_EQ(recording_bit_rate(3840, 2160), 24'000'000);
}

// The cases also fix which message wins: 15x200 is both too narrow and odd, and is reported as too
// small. 33x16 is large enough, so only its odd width is left to refuse. A negative origin or an
// empty side counts as no rectangle at all.
TEST(RecordingCapture, RefusesABadCropBeforeOpeningAnything) {
    struct Case {
        RecordingCrop crop;
        const char* text;
    };
    const Case cases[] = {
        {{-16, 0, 32, 16}, "the crop 32x16 at -16,0 is not a valid rectangle"},
        {{0, -8, 32, 16}, "the crop 32x16 at 0,-8 is not a valid rectangle"},
        {{0, 0, 0, 16}, "the crop 0x16 at 0,0 is not a valid rectangle"},
        {{0, 0, 32, 0}, "the crop 32x0 at 0,0 is not a valid rectangle"},
        {{0, 0, 15, 200}, "the crop 15x200 is smaller than 16x16"},
        {{0, 0, 200, 14}, "the crop 200x14 is smaller than 16x16"},
        {{0, 0, 33, 16}, "the crop 33x16 has an odd width or height"},
        {{0, 0, 32, 17}, "the crop 32x17 has an odd width or height"},
    };
    for (const Case& c : cases) {
        RecordingFixture f;
        f.crop = c.crop;
        auto started = f.start();
        ASSERT_FALSE(started) << c.text;
        EXPECT_EQ(started.error(), c.text);
        EXPECT_TRUE(f.source.prepared.empty()) << c.text;
        EXPECT_EQ(f.log->opened, 0) << c.text;
        EXPECT_FALSE(std::filesystem::exists(f.path)) << c.text;
    }
}

TEST(RecordingCapture, PreparesTheCropAtTheMonitorsOriginAndOpensTheEncoderForIt) {
    RecordingFixture f;
    f.crop = {8, 4, 640, 480};
    auto started = f.start();
    ASSERT_TRUE(started) << started.error();

    // The source gets desktop coordinates: the monitor's (100, 200) plus the crop's (8, 4) gives
    // (108, 204), with the size unchanged.
    EXPECT_EQ(f.source.prepared, (std::vector<PhysicalRect>{{{108, 204}, {640, 480}}}));
    EXPECT_TRUE(f.source.last->begun);
    EXPECT_EQ(f.log->path, f.path);
    EXPECT_EQ(f.log->settings.width, 640u);
    EXPECT_EQ(f.log->settings.height, 480u);
    EXPECT_EQ(f.log->settings.frame_rate, 30);
    EXPECT_EQ(f.log->settings.bit_rate, 2'000'000);
}

// The three blocks fail the start at successive steps: preparing the source, opening the encoder,
// beginning the grabs. A failed prepare leaves the encoder unopened, while a failed begin comes
// when it is already open and has to be undone. In each block the step's own error text comes back
// unaltered.
TEST(RecordingCapture, ARefusedStartLeavesNoFile) {
    {
        RecordingFixture f;
        f.source.prepare_failure = "XOpenDisplay failed for display :77";
        auto started = f.start();
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), "XOpenDisplay failed for display :77");
        EXPECT_EQ(f.log->opened, 0);
    }
    {
        RecordingFixture f;
        f.log->open_failure = "could not create /nowhere/video.mp4: No such file or directory";
        auto started = f.start();
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), *f.log->open_failure);
    }
    {
        RecordingFixture f;
        f.source.begin_failure = "failed to spawn thread";
        auto started = f.start();
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), "failed to spawn thread");
        EXPECT_EQ(f.log->opened, 1);
        EXPECT_FALSE(f.log->finished);  // let go of unfinished, then removed
        EXPECT_FALSE(std::filesystem::exists(f.path));
    }
}

TEST(RecordingCapture, AFileGoneEndsTheCaptureAtTheFirstFrameASecondAfterTheLastCheck) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> take_away;
    };
    const Case cases[] = {
        {"the file removed",
         [](const std::filesystem::path& file) { std::filesystem::remove(file); }},
        {"its folder removed",
         [](const std::filesystem::path& file) {
             std::filesystem::remove_all(file.parent_path());
         }},
        {"another file in its place",
         [](const std::filesystem::path& file) {
             const std::filesystem::path other = file.parent_path() / "other";
             test::write_file(other, "someone else's");
             std::filesystem::rename(other, file);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingFixture f;
        // The extra folder lets one case delete the file's parent without deleting the fixture's
        // temporary directory itself.
        f.path = f.dir / "Kestrova" / "video-20250102-030405.mp4";
        std::filesystem::create_directories(f.path.parent_path());
        auto capture = f.start();
        ASSERT_TRUE(capture) << capture.error();
        const TestPicture picture = TestPicture::filled(32, 16, 1, 2, 3);
        ASSERT_TRUE(f.source.push(picture.frame(kBoot)));
        EXPECT_FALSE(capture->file_is_gone());
        c.take_away(f.path);
        // Asking directly gives the answer at once; only the check made as frames arrive waits for
        // the interval.
        EXPECT_TRUE(capture->file_is_gone());
        // Checked about once a second: the frames before that still go.
        ASSERT_TRUE(f.source.push(picture.frame(kBoot + kFileCheckInterval - 1)));
        auto refused = f.source.push(picture.frame(kBoot + kFileCheckInterval));
        ASSERT_FALSE(refused);
        const std::string error = f.path.string() + " was moved or removed during the recording";
        EXPECT_EQ(refused.error(), error);
        // Exactly one entry: the failure handler is told once, with the same text the refused push
        // and the later stop return.
        EXPECT_EQ(f.failures, std::vector<std::string>{error});
        // The frames at kBoot and just before the interval count; the refused one does not.
        EXPECT_EQ(capture->recorder()->frame_count(), 2u);
        auto stopped = capture->stop();
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error(), error);
    }
}

TEST(RecordingCapture, AFailedGrabIsToldAsTheCapturesFailure) {
    RecordingFixture f;
    auto capture = f.start();
    ASSERT_TRUE(capture);
    ASSERT_TRUE(f.source.push(TestPicture::filled(32, 16, 1, 2, 3).frame(kBoot)));
    ASSERT_TRUE(f.source.fail_grab("XShmGetImage failed with X error 8"));
    EXPECT_EQ(f.failures, std::vector<std::string>{"XShmGetImage failed with X error 8"});
    auto stopped = capture->stop();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "XShmGetImage failed with X error 8");
    // The frames before it are there to be finished.
    auto finished = capture->recorder()->finish_recording();
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->frames, 1u);
    // A failed grab is the capture's error, not the encoder's, so it does not appear in the result
    // of finishing.
    EXPECT_EQ(finished->encoder_error, std::nullopt);
}

TEST(ScreenRecorder, KeepsTheFirstFrameAndHandsTheEncoderUprightFrames) {
    RecordingFixture f;
    auto capture = f.start();
    ASSERT_TRUE(capture);
    // Red above blue, so a flip would show; the alpha the grab gave is made opaque.
    TestPicture first = TestPicture::filled(32, 16, 255, 0, 0, 0);
    first.fill_rows(8, 0, 0, 255, 0);
    TestPicture second = TestPicture::filled(32, 16, 0, 255, 0);
    ASSERT_TRUE(f.source.push(first.frame(kBoot)));
    ASSERT_TRUE(f.source.push(second.frame(kBoot + 333'000)));
    ASSERT_TRUE(capture->stop());
    auto count = capture->recorder()->finish_recording();
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(count->frames, 2u);

    TestPicture opaque_first = TestPicture::filled(32, 16, 255, 0, 0);
    opaque_first.fill_rows(8, 0, 0, 255);
    const auto kept = capture->recorder()->first_frame();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->width, 32u);
    EXPECT_EQ(kept->height, 16u);
    EXPECT_EQ(kept->rgba, opaque_first.rgba);
    ASSERT_EQ(f.log->frames.size(), 2u);
    // The encoder receives the grabbed bytes with their zero alpha; only the kept first frame is
    // made opaque.
    EXPECT_EQ(f.log->frames[0], first.rgba);
    EXPECT_EQ(f.log->frames[1], second.rgba);
}

// A stamp is the grab time minus the first grab time, raised to one past the previous stamp when
// it would not increase. In the second case 500, 500 and 400 give 0, 0 and -100, which become 0, 1
// and 2. The closing repeat of the last frame lands at the stop time, but no sooner than one frame
// interval after the last stamp: 10,000,500 - 500 is 10,000,000 in the first case, while the
// second stops at 0 and so uses 2 + kFrameInterval.
TEST(ScreenRecorder, StampsCountFromTheFirstFrameAndKeepIncreasing) {
    struct Case {
        const char* what;
        std::vector<int64_t> grabbed;  // after kBoot
        int64_t stopped;               // after kBoot
        std::vector<int64_t> stamps;
        int64_t again_at;
    };
    const Case cases[] = {
        {"steady frames, stopped a second later",
         {500, 333'833, 667'166},
         10'000'500,
         {0, 333'333, 666'666},
         10'000'000},
        {"a repeated and a late stamp, stopped at the last frame",
         {500, 500, 400},
         500,
         {0, 1, 2},
         2 + kFrameInterval},
    };
    for (const Case& c : cases) {
        RecordingFixture f;
        auto capture = f.start();
        ASSERT_TRUE(capture);
        const TestPicture picture = TestPicture::filled(32, 16, 10, 20, 30);
        for (int64_t at : c.grabbed) {
            ASSERT_TRUE(f.source.push(picture.frame(kBoot + at))) << c.what;
        }
        ASSERT_TRUE(capture->stop());
        // Set before finishing, because with no earlier call to stop_taking_frames the finish
        // takes the end of the video from the clock.
        f.now = kBoot + c.stopped;
        ASSERT_TRUE(capture->recorder()->finish_recording()) << c.what;
        EXPECT_EQ(f.log->stamps, c.stamps) << c.what;
        EXPECT_EQ(f.log->last_frame_again_at, c.again_at) << c.what;
    }
}

// With no first frame there is no origin for stamps and no picture to repeat, so the three seconds
// that pass leave no trace. The file is still completed and the finish succeeds with a count of
// zero.
TEST(ScreenRecorder, AStopBeforeAnyFrameFinishesWithoutARepeatedFrame) {
    RecordingFixture f;
    auto capture = f.start();
    ASSERT_TRUE(capture);
    ASSERT_TRUE(capture->stop());
    f.now += 30'000'000;
    auto count = capture->recorder()->finish_recording();
    ASSERT_TRUE(count);
    EXPECT_EQ(count->frames, 0u);
    EXPECT_TRUE(f.log->finished);
    EXPECT_EQ(f.log->last_frame_again_at, std::nullopt);
    EXPECT_TRUE(f.log->frames.empty());
    EXPECT_FALSE(capture->recorder()->first_frame());
}

TEST(ScreenRecorder, FramesAfterTheFinishBeganChangeNothing) {
    RecordingFixture f;
    auto capture = f.start();
    ASSERT_TRUE(capture);
    const TestPicture picture = TestPicture::filled(32, 16, 1, 2, 3);
    ASSERT_TRUE(f.source.push(picture.frame(kBoot)));
    const auto& recorder = capture->recorder();
    ASSERT_TRUE(recorder->finish_recording());

    const TestPicture late = TestPicture::filled(32, 16, 9, 9, 9);
    // The late frame is ignored but reported as a success, so a source that is still running does
    // not take it for a failure.
    EXPECT_TRUE(recorder->on_frame_arrived(late.frame(kBoot + 333'333)));
    EXPECT_EQ(recorder->frame_count(), 1u);
    EXPECT_EQ(f.log->frames.size(), 1u);
    // Finishing twice is allowed and gives the same count again.
    auto again = recorder->finish_recording();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->frames, 1u);
    recorder->abandon();  // nothing left to let go of
    EXPECT_EQ(recorder->frame_count(), 1u);
}

TEST(ScreenRecorder, TheStopEndsTheFramesAtOnceAndTheVideoWhereItCame) {
    RecordingFixture f;
    auto capture = f.start();
    ASSERT_TRUE(capture);
    const auto& recorder = capture->recorder();
    const TestPicture picture = TestPicture::filled(32, 16, 1, 2, 3);
    ASSERT_TRUE(f.source.push(picture.frame(kBoot)));
    // Two seconds in; the first stop fixes this as the end of the video, and the clock's later
    // move to nine seconds does not stretch it.
    f.now = kBoot + 20'000'000;
    recorder->stop_taking_frames();

    // The capture still runs until the finish gets a thread; nothing it grabs goes in.
    ASSERT_TRUE(f.source.push(picture.frame(kBoot + 20'000'001)));
    f.now = kBoot + 90'000'000;
    recorder->stop_taking_frames();  // a second stop moves nothing
    EXPECT_EQ(recorder->frame_count(), 1u);
    ASSERT_TRUE(capture->stop());
    auto finished = recorder->finish_recording();
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->frames, 1u);
    EXPECT_EQ(f.log->stamps, std::vector<int64_t>{0});
    EXPECT_EQ(f.log->last_frame_again_at, 20'000'000);
}

TEST(ScreenRecorder, ACancelLetsTheEncoderGoWithoutCompletingTheFile) {
    RecordingFixture f;
    auto capture = f.start();
    ASSERT_TRUE(capture);
    ASSERT_TRUE(f.source.push(TestPicture::filled(32, 16, 1, 2, 3).frame(kBoot)));
    ASSERT_TRUE(capture->stop());
    capture->recorder()->abandon();
    EXPECT_FALSE(f.log->finished);
    // Frames and finishes after it find no encoder.
    EXPECT_TRUE(capture->recorder()->on_frame_arrived(
        TestPicture::filled(32, 16, 1, 2, 3).frame(kBoot + 333'334)));
    EXPECT_EQ(capture->recorder()->frame_count(), 1u);
}

TEST(ScreenRecorder, AFailingFrameEndsTheCaptureAndTheFileKeepsTheFramesBeforeIt) {
    RecordingFixture f;
    // Counted from zero, so the second frame fails and one frame is already in the log.
    f.log->fail_frame = 1;
    auto capture = f.start();
    ASSERT_TRUE(capture);
    const TestPicture picture = TestPicture::filled(32, 16, 1, 2, 3);
    // The encoder fails on its own thread; the frames after it hear of it.
    ASSERT_TRUE(f.source.push(picture.frame(kBoot)));
    ASSERT_TRUE(f.source.push(picture.frame(kBoot + 333'333)));
    Result<void, std::string> pushed;
    // The failure surfaces on a later push at a moment the test can't predict, so it keeps pushing
    // with a pause between tries. The limit of 5000 ends the wait if no failure comes, and also
    // keeps i * 333'333 within a 32-bit int.
    for (int i = 2; pushed && i < 5000; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        pushed = f.source.push(picture.frame(kBoot + i * 333'333));
    }
    ASSERT_FALSE(pushed);
    EXPECT_EQ(pushed.error(), "the fake encoder failed");

    auto stopped = capture->stop();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "the fake encoder failed");
    // The file is completed with the frame before: the failure is told beside it.
    auto finished = capture->recorder()->finish_recording();
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_EQ(finished->encoder_error, "the fake encoder failed");
    EXPECT_TRUE(f.log->finished);
    EXPECT_EQ(f.log->frames.size(), 1u);
}

// The size is compared with the crop before encoding; 16x16 would itself be an acceptable crop, so
// only the mismatch is refused.
TEST(ScreenRecorder, AFrameOfAnotherSizeEndsTheCapture) {
    RecordingFixture f;
    auto capture = f.start();
    ASSERT_TRUE(capture);
    auto pushed = f.source.push(TestPicture::filled(16, 16, 1, 2, 3).frame(kBoot));
    ASSERT_FALSE(pushed);
    EXPECT_EQ(pushed.error(), "a frame of 16x16 arrived for a crop of 32x16");
}

TEST(EncoderThread, DropsWhatFindsNoFreeSlotAndNeverWaitsForTheEncoder) {
    RecordingFixture f;
    // Held before the start, so the encoder can't complete a frame and free its slot while the
    // twenty are pushed.
    f.log->hold();
    auto capture = f.start();
    ASSERT_TRUE(capture);
    const TestPicture picture = TestPicture::filled(32, 16, 1, 2, 3);
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(f.source.push(picture.frame(kBoot + i * 333'333)));
    }
    RecordingCounters counters = capture->counters();
    EXPECT_EQ(counters.grabbed, 20u);
    // Three frames fill the slots and the other 17 are dropped. A drop is not an error: those
    // pushes succeed too, and the frames still count as grabbed.
    EXPECT_EQ(counters.handed_over, 3u);
    EXPECT_EQ(counters.dropped, 17u);

    f.log->release();
    // Without this wait the next push could find the slots still full and be dropped, making the
    // counts below depend on thread timing.
    f.log->wait_for_frames(3);
    ASSERT_TRUE(f.source.push(picture.frame(kBoot + 20 * 333'333)));
    ASSERT_TRUE(capture->stop());
    auto count = capture->recorder()->finish_recording();
    ASSERT_TRUE(count);
    EXPECT_EQ(count->frames, 4u);
    // Stamps come from grab times, not from a count of encoded frames, so the drops leave a gap
    // from 666,666 to 6,666,660 and the video keeps its real pace.
    EXPECT_EQ(f.log->stamps, (std::vector<int64_t>{0, 333'333, 666'666, 20 * 333'333}));
    counters = capture->counters();
    EXPECT_EQ(counters.handed_over, 4u);
    EXPECT_EQ(counters.dropped, 17u);
}

}  // namespace
}  // namespace kestrova
