// How recordings end when something goes wrong or comes early, over the engine's fakes: the
// marker that names a file from before it exists until it is indexed, a frame that cannot be
// written, an encoder error behind a finished file, a Stop or Cancel while the start is under
// way, a showing that comes after the stop, the start-up reconciliation beside a finishing, and
// a finishing that finds no thread.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/catalog.h"
#include "catalog/catalog_file.h"
#include "catalog/cut_off_recording.h"
#include "catalog/reconcile.h"
#include "catalog/recording_name.h"
#include "events/events.h"
#include "support/eventually.h"
#include "system/tasks.h"
#include "unit/catalog/mp4_bytes.h"
#include "unit/video/recorder_fixture.h"
#include "video/recorder.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::emitted_payloads;
using test::eventually;
using test::kMonitor;
using test::kSelection;
using test::TestPicture;

class RecorderEndings : public test::RecorderTest {
  protected:
    fs::path file() const { return save_folder() / (stem() + ".mp4"); }
    std::vector<fs::path> marked() const { return recordings_in_progress(app); }

    // Pushes frames, as the capture thread would, until the recorder refuses one.
    void push_until_refused() {
        const auto& settings = encoder->settings;
        const TestPicture picture = TestPicture::filled(settings.width, settings.height, 9, 9, 9);
        for (int i = 0; i < 5000; ++i) {
            if (!source.push(picture.frame(steady_ms + i * 333'334))) {
                return;
            }
            std::this_thread::sleep_for(1ms);
        }
        FAIL() << "the recorder took every frame";
    }
};

TEST_F(RecorderEndings, TheMarkerNamesTheFileBeforeItExistsAndUntilItIsIndexed) {
    // The encoder opens its file once the name has been created: the marker has it by then.
    std::vector<fs::path> marked_at_prepare;
    source.on_prepare = [&] { marked_at_prepare = marked(); };
    start();
    EXPECT_EQ(marked_at_prepare, std::vector<fs::path>{file()});
    push_frame();

    // The file is finished while the catalog is held: it stays named until it is indexed.
    std::unique_lock catalog(catalog_lock());
    stop_recording(app, true);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(encoder->mutex);
        return encoder->finished;
    }));
    std::this_thread::sleep_for(20ms);  // time for a finishing that would not wait for the index
    EXPECT_EQ(marked(), std::vector<fs::path>{file()});
    catalog.unlock();
    ASSERT_TRUE(wait_for_finished_recordings(app, 10s));
    EXPECT_TRUE(find_capture(app, stem()));
    EXPECT_TRUE(marked().empty());
    EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(RecorderEndings, TheMarkerKeepsOneLinePerRecordingStillUnfinished) {
    fs::create_directories(save_folder());
    const fs::path first = save_folder() / "video-20250101-101010.mp4";
    const fs::path second = save_folder() / "video-20250101-101011.mp4";
    mark_recording_in_progress(app, first);
    EXPECT_EQ(test::read_file(marker()), first.string());  // one path: no line end
    mark_recording_in_progress(app, second);
    EXPECT_EQ(marked(), (std::vector<fs::path>{first, second}));
    unmark_recording(app, first);
    EXPECT_EQ(marked(), std::vector<fs::path>{second});

    // At the next start every line is resolved: the finished file stays, the cut-off one goes.
    mark_recording_in_progress(app, first);
    test::write_file(first, test::mp4::unfinished_mp4());
    test::write_file(second, test::mp4::finished_mp4(3, 64, 48));
    remove_cut_off_recording(app);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::exists(second));
    EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(RecorderEndings, ANameIsToldBeforeItsFileIsCreated) {
    fs::create_directories(save_folder());
    test::write_file(save_folder() / "video-20250101-101010.mp4", "taken");
    std::vector<std::pair<fs::path, bool>> told;
    const auto name = create_recording_file(
        app, save_folder(), "video-20250101-101010",
        [&](const fs::path& path) { told.emplace_back(path, fs::exists(path)); });
    ASSERT_TRUE(name);
    EXPECT_EQ(name->path, save_folder() / "video-20250101-101010-2.mp4");
    EXPECT_EQ(told, (std::vector<std::pair<fs::path, bool>>{
                        {save_folder() / "video-20250101-101010.mp4", true},
                        {save_folder() / "video-20250101-101010-2.mp4", false}}));
}

TEST_F(RecorderEndings, AStartThatFailsLeavesNeitherFileNorMarkerLine) {
    for (const bool encoder_refuses : {true, false}) {
        SCOPED_TRACE(encoder_refuses ? "the encoder" : "the capture");
        if (encoder_refuses) {
            encoder->open_failure = "no encoder";
        } else {
            source.begin_failure = "refused";
        }
        ASSERT_FALSE(start_recording(app, kMonitor, kSelection));
        encoder->open_failure.reset();
        source.begin_failure.reset();
        EXPECT_TRUE(fs::is_empty(save_folder()));
        EXPECT_TRUE(marked().empty());
        EXPECT_FALSE(fs::exists(marker()));
    }
}

TEST_F(RecorderEndings, AFrameThatCannotBeWrittenEndsTheRecordingAndRemovesItsFile) {
    encoder->fail_frame = 1;
    encoder->finish_failure = "No space left on device";
    start();
    ASSERT_TRUE(eventually([&] { return !emitted_payloads(shell, kVideoStartedEvent).empty(); }));
    shell.clear_calls();
    push_until_refused();

    // No Stop: the failure itself ends the recording.
    ASSERT_TRUE(wait_for_finished_recordings(app, 10s));
    EXPECT_FALSE(is_recording(app));
    EXPECT_EQ(count_calls("close video-bar"), 1u);
    EXPECT_EQ(count_calls("close video-frame"), 1u);
    EXPECT_EQ(count_calls("show main"), 1u);
    const auto errors = emitted_payloads(shell, kCaptureErrorEvent);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["code"], "video-record");
    EXPECT_EQ(errors[0]["path"], file().string());
    EXPECT_EQ(errors[0]["detail"], "No space left on device");
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_FALSE(find_capture(app, stem()));
    EXPECT_TRUE(marked().empty());
    EXPECT_TRUE(emitted_payloads(shell, kVideoSavedEvent).empty());
    EXPECT_TRUE(log_count("ERROR [video] the recording to " + file().string() +
                          " stopped: the fake encoder failed"));
    EXPECT_TRUE(log_count("ERROR [video] could not finish " + file().string() +
                          ": No space left on device"));
    EXPECT_TRUE(log_count("INFO [video] removed the unfinished " + file().string()));

    // A Stop that comes after it finds nothing left to stop.
    stop_recording(app, true);
    EXPECT_EQ(count_calls("close video-bar"), 1u);
}

TEST_F(RecorderEndings, AFileFinishedAfterAnEncoderErrorIsKeptIndexedAndAnnounced) {
    encoder->fail_frame = 2;
    start();
    push_until_refused();
    ASSERT_TRUE(wait_for_finished_recordings(app, 10s));
    EXPECT_TRUE(fs::exists(file()));
    const auto record = find_capture(app, stem());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->file_path, file().string());
    EXPECT_EQ(emitted_payloads(shell, kVideoSavedEvent).size(), 1u);
    EXPECT_TRUE(emitted_payloads(shell, kCaptureErrorEvent).empty());
    EXPECT_TRUE(log_count("WARN [video] " + file().string() +
                          " ends early, at an encoder error: the fake encoder failed"));
    EXPECT_FALSE(log_count("could not finish"));
    EXPECT_TRUE(marked().empty());
}

TEST_F(RecorderEndings, AStopOrCancelDuringTheStartIsCarriedOutOnceItHasStored) {
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "Stop" : "Cancel");
        const size_t saved_before = emitted_payloads(shell, kVideoSavedEvent).size();
        // Pressed on the bar while it still says "Preparing…": twice, and the shortcut after.
        bool recording_meanwhile = false;
        source.on_prepare = [&] {
            stop_recording(app, keep);
            stop_recording(app, !keep);
            recording_meanwhile = is_recording(app);
        };
        const fs::path path = save_folder() / (stem() + (keep ? ".mp4" : "-2.mp4"));
        start();
        source.on_prepare = nullptr;
        ASSERT_TRUE(wait_for_finished_recordings(app, 10s));
        EXPECT_TRUE(recording_meanwhile) << "the shortcut would open a second area session";
        EXPECT_FALSE(is_recording(app));
        EXPECT_EQ(fs::exists(path), keep);
        EXPECT_EQ(find_capture(app, path.stem().string()).has_value(), keep);
        EXPECT_EQ(emitted_payloads(shell, kVideoSavedEvent).size() - saved_before, keep ? 1u : 0u);
        EXPECT_TRUE(emitted_payloads(shell, kVideoStartedEvent).empty());
        EXPECT_TRUE(marked().empty());
    }
    EXPECT_EQ(encoder->opened, 2);
}

TEST_F(RecorderEndings, AShowingStillQueuedWhenTheRecordingStopsShowsNothing) {
    // The showing waits for the main thread until the recording has been stopped.
    shell.queue_main_tasks(true);
    start();
    stop_recording(app, true);
    ASSERT_TRUE(eventually([&] {
        shell.run_main_tasks();
        return log_count("[video] frame and bar not shown: the recording has stopped") == 1;
    }));
    ASSERT_TRUE(wait_for_finished_recordings(app, 10s));
    EXPECT_EQ(count_calls("show video-bar"), 0u);
    EXPECT_EQ(count_calls("show video-frame"), 0u);
    EXPECT_FALSE(log_count("[video] frame and bar shown"));
}

TEST_F(RecorderEndings, TheReconciliationLeavesARecordingStillFinishingToTheRecorder) {
    fs::create_directories(save_folder());
    const fs::path finishing = save_folder() / "video-20250101-101010.mp4";
    test::write_file(finishing, test::mp4::finished_mp4(3, 64, 48));
    mark_recording_in_progress(app, finishing);
    const auto resolver = recording_folder_from_settings(app);
    ASSERT_TRUE(reconcile_catalog(app, resolver));
    EXPECT_FALSE(find_capture(app, finishing.stem().string()));

    // Once the recorder is done with it, a file it could not index is adopted.
    unmark_recording(app, finishing);
    ASSERT_TRUE(reconcile_catalog(app, resolver));
    EXPECT_TRUE(find_capture(app, finishing.stem().string()));
    EXPECT_EQ(list_captures(app, 0, std::nullopt).total, 1u);
}

TEST_F(RecorderEndings, AFinishingThatFindsNoThreadWaitsInTheQueueNotOnTheCallingThread) {
    std::atomic<bool> refuse{true};
    TaskRuntimeOptions options;
    options.start_thread =
        [&refuse](std::function<void()> body) -> Result<std::thread, std::string> {
        if (refuse) {
            return unexpected(std::string("Resource temporarily unavailable"));
        }
        return start_std_thread(std::move(body));
    };
    TaskRuntime starved(options);
    app.tasks = &starved;
    start();
    push_frame();
    shell.set_on_main_thread(true);  // as the bar's command and the shortcut run

    stop_recording(app, true);
    {
        std::lock_guard lock(encoder->mutex);
        EXPECT_FALSE(encoder->finished) << "finished on the calling thread";
    }
    EXPECT_FALSE(wait_for_finished_recordings(app, 50ms));
    EXPECT_FALSE(is_recording(app));

    // The next task the runtime can start a thread for takes the finishing along.
    refuse = false;
    ASSERT_TRUE(starved.spawn([] {}));
    ASSERT_TRUE(wait_for_finished_recordings(app, 10s));
    EXPECT_TRUE(find_capture(app, stem()));
    ASSERT_TRUE(starved.shut_down());
    app.tasks = &tasks;
}

}  // namespace
}  // namespace kestrova
