// The recorder over the engine's fakes, a fake shell, a temp home and clocks the test sets: the
// start and its refusals, keeping, cancelling, the status, names that never collide, the
// uploads against the loopback test server, and the marker of a cut-off recording.
#include "video/recorder.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "catalog/catalog.h"
#include "catalog/catalog_file.h"
#include "catalog/cut_off_recording.h"
#include "catalog/recording_name.h"
#include "commands/command_list.h"
#include "commands/dispatcher.h"
#include "events/events.h"
#include "fakes/fake_clipboard.h"
#include "fakes/fake_monitors.h"
#include "fakes/fake_recording.h"
#include "settings/settings_file.h"
#include "support/eventually.h"
#include "system/local_time.h"
#include "system/tasks.h"
#include "unit/catalog/mp4_bytes.h"
#include "unit/video/recorder_fixture.h"
#include "video/recording_windows.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::CloudRoute;
using test::emitted_payloads;
using test::eventually;
using test::kMonitor;
using test::kSelection;
using test::TestPicture;

using Recorder = test::RecorderTest;

// An odd side loses its last pixel: 17 by 201 becomes 16 by 200. The corner stays at 117,64, so
// the cut comes off the right and bottom edges.
TEST_F(Recorder, ASelectionRecordsItsEvenSizeFromTheMonitorsCorner) {
    start({{117, 64}, {17, 201}});
    EXPECT_EQ(encoder->settings.width, 16u);
    EXPECT_EQ(encoder->settings.height, 200u);
    ASSERT_EQ(source.prepared.size(), 1u);
    EXPECT_EQ(source.prepared[0], (PhysicalRect{{117, 64}, {16, 200}}));
    const fs::path file = save_folder() / (stem() + ".mp4");
    // The encoder writes under the temporary name, so a file under the final name is not one still
    // being recorded.
    EXPECT_EQ(encoder->path, recording_temporary_path(file));
    EXPECT_TRUE(log_count("[video] recording 16x200 at 117,64 to " + file.string()));
    // The marker exists from the start and names the temporary file, which is how
    // remove_cut_off_recording can find it after a crash.
    EXPECT_EQ(test::read_file(marker()), recording_temporary_path(file).string());
    // The windows come up on their own job; the start is announced once they are.
    ASSERT_TRUE(eventually([&] { return !emitted_payloads(shell, kVideoStartedEvent).empty(); }));
    EXPECT_EQ(count_calls("show video-frame"), 1u);
    EXPECT_EQ(count_calls("show video-bar"), 1u);
}

// Runs four kinds of failure, with main visible and hidden before each. Whatever went wrong, one
// error goes out and no recording, marker or file is left behind.
TEST_F(Recorder, AFailedStartIsLoggedSentAndBringsBackMainOnlyWhenItWasVisible) {
    // Here arrange breaks one thing just before the start, and windows_shown tells whether the
    // start got far enough to bring up the recording windows, which then have to be closed again.
    struct Case {
        std::string name;
        PhysicalRect selection;
        std::function<void()> arrange;
        AppError error;
        bool windows_shown;
    };
    // The width of 15 is one pixel below the 16 that the first test records. Of the four cases,
    // only the engine's refusal comes after the windows are shown.
    const std::vector<Case> cases = {
        {"too small",
         {{0, 0}, {15, 200}},
         [] {},
         AppError{ErrorCode::VideoRecord, std::nullopt, "selection is too small to record"},
         false},
        {"no monitor", kSelection, [&] { monitors.list.clear(); },
         AppError{ErrorCode::VideoRecord, std::nullopt, "Failed to find the specified monitor."},
         false},
        {"engine refuses", kSelection, [&] { source.begin_failure = "the X server said no"; },
         AppError{ErrorCode::VideoRecord, std::nullopt, "the X server said no"}, true},
        {"no pictures folder", kSelection, [&] { app.folders.pictures.reset(); },
         AppError{ErrorCode::PicturesFolder, std::nullopt,
                  "the Pictures folder could not be determined"},
         false},
    };
    for (const Case& c : cases) {
        for (const bool main_was_visible : {false, true}) {
            SCOPED_TRACE(c.name + (main_was_visible ? ", main visible" : ", main hidden"));
            // The fixture lives through all eight runs, so what arrange may change is copied first
            // and put back at the end of the loop body.
            const auto pictures = app.folders.pictures;
            const auto list = monitors.list;
            c.arrange();
            shell.clear_calls();
            // Emitted events pile up over the runs and clear_calls leaves them in place, so the
            // check is for one error more than before.
            const size_t errors_before = emitted_payloads(shell, kCaptureErrorEvent).size();

            // Runs on the test's own thread, so the error has been sent and the windows are closed
            // when it returns, and the checks below need no waiting.
            region_video_thread(app, RecordingRequest{kMonitor, c.selection, main_was_visible});

            const auto errors = emitted_payloads(shell, kCaptureErrorEvent);
            ASSERT_EQ(errors.size(), errors_before + 1);
            EXPECT_EQ(errors.back().dump(), serialize_app_error(c.error).dump());
            EXPECT_TRUE(log_count("[video] could not start: " + app_error_text(c.error)));
            EXPECT_EQ(count_calls("show main"), main_was_visible ? 1u : 0u);
            EXPECT_EQ(count_calls("show video-frame"), c.windows_shown ? 1u : 0u);
            if (c.windows_shown) {
                EXPECT_EQ(count_calls("close video-bar"), 1u);
                EXPECT_EQ(count_calls("close video-frame"), 1u);
            }
            // A reservation left behind would make the next run's start do nothing and report no
            // error.
            EXPECT_FALSE(is_recording(app));
            EXPECT_FALSE(fs::exists(marker()));
            // An early failure may come before the folder is made, and is_empty throws on a
            // missing path, so existence is tested first.
            EXPECT_TRUE(!fs::exists(save_folder()) || fs::is_empty(save_folder()));

            app.folders.pictures = pictures;
            monitors.list = list;
            source.begin_failure.reset();
        }
    }
}

TEST_F(Recorder, AKeptRecordingIsIndexedShownAndAnnounced) {
    start();
    ASSERT_TRUE(eventually([&] { return !emitted_payloads(shell, kVideoStartedEvent).empty(); }));
    // The payload is the bare start time in milliseconds, and the status must report the same
    // number.
    const auto started_event = emitted_payloads(shell, kVideoStartedEvent).at(0);
    EXPECT_EQ(serialize_video_status(recording_status(app)).dump(),
              nlohmann::ordered_json({{"recording", true}, {"startedAtMs", started_event}}).dump());
    EXPECT_EQ(started_event.get<int64_t>(), unix_millis(wall_now));
    push_frame();
    // The length is cut to whole seconds, not rounded: from 5,000,000 to 5,002,900 ms is 2.9 s,
    // stored as 2.
    steady_ms += 2'900;
    // Clearing is done after the started event has arrived. Earlier, the job that opens the
    // windows could still add calls of its own.
    shell.clear_calls();

    stop(true);

    const fs::path file = save_folder() / (stem() + ".mp4");
    const auto names = event_names();
    const auto history = std::find(names.begin(), names.end(), kNavigateHistoryEvent);
    // The saved event must come directly after the navigation to the history. Both positions are
    // checked against the end before the second is read.
    ASSERT_NE(history, names.end());
    ASSERT_NE(history + 1, names.end());
    EXPECT_EQ(*(history + 1), kVideoSavedEvent);
    EXPECT_EQ(std::count(names.begin(), names.end(), kVideoUploadingEvent), 0);
    EXPECT_EQ(emitted_payloads(shell, kVideoSavedEvent).at(0).dump(),
              serialize_video_saved({file.string(), 2, fs::file_size(file)}).dump());
    EXPECT_EQ(count_calls("show main"), 1u);
    EXPECT_EQ(count_calls("close video-bar"), 1u);
    EXPECT_TRUE(encoder->finished);
    EXPECT_FALSE(fs::exists(marker()));

    const auto record = find_capture(app, stem());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->kind, CaptureKind::Video);
    EXPECT_EQ(record->file_path, file.string());
    EXPECT_EQ(record->duration_seconds, 2u);
    EXPECT_EQ(record->width, 640u);
    // The 250 ms of wall_now appear here as 250,000,000 nanoseconds.
    EXPECT_EQ(record->created_at, local_rfc3339(1'781'000'000, 250'000'000));
    ASSERT_TRUE(record->thumbnail_path);
    EXPECT_TRUE(fs::exists(*record->thumbnail_path));
    // The text stops before the file size, since log_count also finds a part of a line.
    EXPECT_TRUE(log_count("[video] saved " + file.string() + " (1 frames, 2 s, "));
    EXPECT_EQ(serialize_video_status(recording_status(app)).dump(),
              R"({"recording":false,"startedAtMs":0})");
}

// Drives the recorder through the dispatcher as the bar does. The commands answer null both when
// they stop a recording and when there is none, so the bar need not know which it was.
TEST_F(Recorder, TheBarsCommandsStopOnceAndAnswerNullWhenNothingRecords) {
    // Tasks run at once on the calling thread, so the answer is already stored when invoke
    // returns. The lambda below relies on this when it reads answers.back().
    Dispatcher commands(app, [](std::function<void()> task) { task(); });
    register_all_commands(commands);
    std::vector<std::pair<bool, std::string>> answers;
    const auto call = [&](const std::string& name) {
        EXPECT_TRUE(commands.invoke(Invocation{name, "video-bar", nlohmann::json::object()},
                                    Responder([&](bool ok, std::string body) {
                                        answers.emplace_back(ok, std::move(body));
                                    })));
        return answers.back();
    };
    using Answer = std::pair<bool, std::string>;
    shell.clear_calls();
    EXPECT_EQ(call("video_status_command"), Answer(true, R"({"recording":false,"startedAtMs":0})"));
    EXPECT_EQ(call("stop_video_command"), Answer(true, "null"));
    EXPECT_EQ(call("cancel_video_command"), Answer(true, "null"));
    // With nothing recording, neither stopping nor cancelling may touch a window or send an event.
    EXPECT_TRUE(shell.calls().empty());
    EXPECT_TRUE(shell.emitted().empty());

    start();
    push_frame();
    EXPECT_EQ(call("video_status_command").second,
              fmt::format(R"({{"recording":true,"startedAtMs":{}}})", unix_millis(wall_now)));
    // The first stop decides the outcome. The second must not save again, and the cancel after it
    // must not throw away the file that is being finished.
    EXPECT_EQ(call("stop_video_command"), Answer(true, "null"));
    EXPECT_EQ(call("stop_video_command"), Answer(true, "null"));
    EXPECT_EQ(call("cancel_video_command"), Answer(true, "null"));
    ASSERT_TRUE(wait_for_finished_recordings(app, 10s));
    // With the runtime shut down no job can add to the counts, so a second saved event would have
    // shown up by now.
    ASSERT_TRUE(tasks.shut_down());
    EXPECT_EQ(emitted_payloads(shell, kVideoSavedEvent).size(), 1u);
    EXPECT_EQ(encoder->opened, 1);
    EXPECT_TRUE(fs::exists(save_folder() / (stem() + ".mp4")));
    EXPECT_EQ(list_captures(app, 0, std::nullopt).total, 1u);
}

TEST_F(Recorder, AFileThatCannotBeFinishedIsRemovedUnindexedWithItsError) {
    // Set before the start, so the failure is in place when the stop tries to complete the file.
    encoder->finish_failure = "the muxer gave up";
    start();
    push_frame();
    // The wait inside stop succeeds here too: a recording whose finish failed still counts as
    // dealt with.
    stop(true);
    const fs::path file = save_folder() / (stem() + ".mp4");
    const auto errors = emitted_payloads(shell, kCaptureErrorEvent);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["code"], "video-record");
    // The error names the final path, not the temporary one the encoder was writing.
    EXPECT_EQ(errors[0]["path"], file.string());
    EXPECT_TRUE(log_count("[video] could not finish " + file.string() + ": "));
    // A file without its movie box would never play: it goes, and "main" shows the error.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(recording_temporary_path(file)));
    EXPECT_EQ(count_calls("show main"), 1u);
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_FALSE(find_capture(app, stem()));
    EXPECT_TRUE(emitted_payloads(shell, kVideoSavedEvent).empty());
    EXPECT_TRUE(emitted_payloads(shell, kNavigateHistoryEvent).empty());
}

TEST_F(Recorder, ACancelLeavesNoFileRecordOrEventAndMainAsTheSessionFoundIt) {
    for (const bool main_was_visible : {false, true}) {
        SCOPED_TRACE(main_was_visible ? "main visible" : "main hidden");
        const size_t started = emitted_payloads(shell, kVideoStartedEvent).size();
        // Goes through region_video_thread because the request carries whether main was visible,
        // which start_recording has no parameter for.
        region_video_thread(app, RecordingRequest{kMonitor, kSelection, main_was_visible});
        ASSERT_TRUE(is_recording(app));
        push_frame();
        // The started event comes from a separate job. Counting the events before it arrives would
        // let it land later and look like an event sent by the cancel.
        ASSERT_TRUE(eventually(
            [&] { return emitted_payloads(shell, kVideoStartedEvent).size() == started + 1; }));
        const size_t events_before = shell.emitted().size();
        shell.clear_calls();
        stop(false);
        const fs::path file = save_folder() / (stem() + ".mp4");
        EXPECT_FALSE(fs::exists(file));
        EXPECT_FALSE(fs::exists(recording_temporary_path(file)));
        // Let go of unfinished: the encoder never completed the file it was removing.
        EXPECT_FALSE(encoder->finished);
        // The catalog is checked as well as the folder, since a record without its file would show
        // up as a broken entry in the history.
        EXPECT_TRUE(list_captures(app, 0, std::nullopt).items.empty());
        EXPECT_EQ(shell.emitted().size(), events_before);
        EXPECT_EQ(count_calls("show main"), main_was_visible ? 1u : 0u);
        EXPECT_FALSE(fs::exists(marker()));
        EXPECT_TRUE(log_count("[video] recording cancelled"));
    }
}

TEST_F(Recorder, AStampThatIsTakenGetsTheNextSuffixAndTheOldFileStays) {
    fs::create_directories(save_folder());
    const fs::path old_file = save_folder() / (stem() + ".mp4");
    // The content serves as a fingerprint: if the new recording wrote over this file, the
    // comparison below would fail.
    test::write_file(old_file, "an earlier recording");
    start();
    push_frame();
    stop(true);
    EXPECT_EQ(test::read_file(old_file), "an earlier recording");
    EXPECT_TRUE(find_capture(app, stem() + "-2"));
    EXPECT_TRUE(fs::exists(save_folder() / (stem() + "-2.mp4")));

    // A record of that id (the hour a daylight-saving change repeats) takes the name as well.
    fs::remove(old_file);
    CaptureRecord earlier = *find_capture(app, stem() + "-2");
    earlier.id = stem();
    // Now the plain stem is taken by this record alone, while the file ending in -2 is still on
    // disk. The next start has to pass over both, one for its record and one for its file, and
    // arrives at -3.
    ASSERT_TRUE(save_catalog(app, {earlier}));
    start();
    push_frame();
    stop(true);
    // The plain name was free on disk, yet nothing may be written there while a record holds its
    // id.
    EXPECT_FALSE(fs::exists(old_file));
    EXPECT_TRUE(find_capture(app, stem() + "-3"));
}

// The reservation is taken before the capture runs and given back after a failure. The test holds
// the first start between those two points and tries a second.
TEST_F(Recorder, AStartUnderWayMakesASecondStartDoNothing) {
    // The first start's capture fails, and it then waits for its windows on the main thread.
    source.begin_failure = "refused";
    // Tasks for the main thread now wait in a queue until run_main_tasks is called, which keeps
    // the first start from finishing.
    shell.queue_main_tasks(true);
    std::thread first([&] {
        region_video_thread(app, RecordingRequest{kMonitor, kSelection, false});
    });
    // Both conditions are needed: the encoder has been opened, and the start has queued work that
    // it waits for. The lock is there because the other thread writes the encoder's log.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(encoder->mutex);
        return encoder->opened == 1 && shell.queued_main_tasks() > 0;
    }));
    // The second start reports success although it does nothing. Its 320 by 240 selection never
    // reaches the source, so prepared still holds one entry.
    EXPECT_TRUE(start_recording(app, kMonitor, {{0, 0}, {320, 240}}));
    EXPECT_EQ(source.prepared.size(), 1u);
    // The queue is run again on each try, since the start may queue further window work after the
    // first batch is done.
    ASSERT_TRUE(eventually([&] {
        shell.run_main_tasks();
        return !emitted_payloads(shell, kCaptureErrorEvent).empty();
    }));
    // The thread has to end before begin_failure is reset, because it could still be reading it.
    first.join();
    source.begin_failure.reset();
    shell.queue_main_tasks(false);
    start();  // the reservation was given back
    EXPECT_TRUE(is_recording(app));
    stop(false);
}

class RecorderUpload : public Recorder {
  protected:
    // The cloud server answers the request for a new video with an address on the storage server,
    // so the two steps of an upload can be counted apart.
    void answer_video_start() {
        server.answer(CloudRoute::Videos,
                      test::answer_with(200, R"({"id":"v1","uploadUrl":")" + storage.base_url() +
                                                 R"(/storage/v1"})"));
    }
    void record_and_keep() {
        start();
        push_frame();
        // One second between the frame and the stop gives the recording a length above zero.
        steady_ms += 1'000;
        stop(true);
    }
    test::CloudTestServer storage;
};

TEST_F(RecorderUpload, AnUploadActionSendsTheRecordingAfterItIsAnnounced) {
    // Local copies are switched off here to show that the recording in the save folder stays even
    // so.
    use_settings(AfterCaptureAction::UploadAndCopyDirectLink, false);
    answer_video_start();
    record_and_keep();
    // The wait in stop covers finishing the file, not the upload, which goes on in the background.
    ASSERT_TRUE(
        eventually([&] { return !emitted_payloads(shell, kCaptureUploadedEvent).empty(); }));
    const auto names = event_names();
    const auto saved = std::find(names.begin(), names.end(), kVideoSavedEvent);
    const auto uploading = std::find(names.begin(), names.end(), kVideoUploadingEvent);
    ASSERT_NE(uploading, names.end());
    // This also catches a missing saved event: find would then return the end, which is not before
    // uploading.
    EXPECT_LT(saved, uploading);
    EXPECT_EQ(server.count(CloudRoute::Videos), 1u);
    EXPECT_EQ(storage.count(CloudRoute::Storage), 1u);
    const auto record = find_capture(app, stem());
    ASSERT_TRUE(record && record->cloud);
    // Only the program's own copies go when local copies are not kept.
    EXPECT_TRUE(fs::exists(save_folder() / (stem() + ".mp4")));
    EXPECT_EQ(record->file_path, (save_folder() / (stem() + ".mp4")).string());
}

// Relies on the SaveLocally setting made by the fixture's constructor.
TEST_F(RecorderUpload, SavingLocallyUploadsNothing) {
    record_and_keep();
    // Ending the background work first makes the absence of requests conclusive, since no upload
    // can begin later.
    ASSERT_TRUE(tasks.shut_down());
    EXPECT_TRUE(emitted_payloads(shell, kVideoUploadingEvent).empty());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(RecorderUpload, AFailedUploadIsSentAndKeepsFileAndRecord) {
    use_settings(AfterCaptureAction::UploadAndCopyShareLink, true);
    // The refusal comes at the first request, before there is an address to send to, so storage
    // needs no answer.
    server.answer(CloudRoute::Videos, test::answer_with(400, R"({"message":"no"})"));
    record_and_keep();
    // The error is sent after its log line.
    ASSERT_TRUE(eventually([&] { return !emitted_payloads(shell, kCaptureErrorEvent).empty(); }));
    EXPECT_TRUE(log_count("[video] upload of " + stem() + " failed: "));
    const auto errors = emitted_payloads(shell, kCaptureErrorEvent);
    ASSERT_EQ(errors.size(), 1u);
    // The uploading event goes out before the first answer is known, so it is sent for an upload
    // that fails as well.
    EXPECT_FALSE(emitted_payloads(shell, kVideoUploadingEvent).empty());
    EXPECT_TRUE(fs::exists(save_folder() / (stem() + ".mp4")));
    const auto record = find_capture(app, stem());
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->cloud);
}

// The name, the content and the kind of file decide together. Under a final name, a finished video
// stays and an unfinished one goes. A temporary name goes even when its content is complete, and a
// foreign name or a link is left alone.
TEST_F(Recorder, TheCutOffMarkerDeletesOnlyAnUnfinishedRecordingOfThisProgram) {
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directories(save_folder());
    fs::create_directories(elsewhere);
    struct Case {
        // Where a file is missing from the start, stays is false simply because there is nothing
        // to find afterwards. An empty line means that the log is not checked.
        std::string name;
        std::string file;      // what the marker names, relative to the temp home
        std::string contents;  // written there first unless empty
        bool link = false;     // a link to an unfinished recording elsewhere instead
        bool stays;
        std::string line;  // expected in the log, if any
    };
    const std::string saved = "Pictures/Kestrova/";
    const std::string removed = "[video] removed {}, cut off when the app stopped mid-recording";
    const std::vector<Case> cases = {
        {"finished", saved + "video-20250101-101010.mp4", test::mp4::finished_mp4(3, 64, 48), false,
         true, ""},
        {"truncated", saved + "video-20250101-101011-2.mp4", test::mp4::unfinished_mp4(), false,
         false, removed},
        // Never renamed: whatever it holds, it is not a recording the user kept.
        {"temporary, complete", saved + ".video-20250101-101015.mp4.part",
         test::mp4::finished_mp4(3, 64, 48), false, false, removed},
        {"temporary, cut off", saved + ".video-20250101-101016.mp4.part",
         test::mp4::unfinished_mp4(), false, false, removed},
        {"missing", saved + "video-20250101-101012.mp4", "", false, false, ""},
        {"not a recording", saved + "notes.txt", "my notes", false, true,
         "[video] left {} alone: not a recording of this program"},
        // A folder the settings no longer name (the save folder changed since) is still cleaned.
        {"in an earlier save folder", "elsewhere/video-20250101-101013.mp4",
         test::mp4::unfinished_mp4(), false, false, removed},
        {"temporary, in an earlier save folder", "elsewhere/.video-20250101-101017.mp4.part",
         test::mp4::unfinished_mp4(), false, false, removed},
        {"a link", saved + "video-20250101-101014.mp4", "", true, true,
         "[video] left {} alone: not a recording of this program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / c.file;
        const fs::path target = elsewhere / "target.mp4";
        // The link has a proper recording name and leads to unfinished content, so being a link is
        // the one thing that can save it.
        if (c.link) {
            test::write_file(target, test::mp4::unfinished_mp4());
            fs::create_symlink(target, file);
        } else if (!c.contents.empty()) {
            test::write_file(file, c.contents);
        }
        // The spaces and the line break around the path must be ignored when the marker is read.
        test::write_file(marker(), "  " + file.string() + "\n");

        remove_cut_off_recording(app);

        EXPECT_FALSE(fs::exists(marker()));
        // Here symlink_status looks at the link itself. A plain exists would follow it and report
        // on the target instead.
        EXPECT_EQ(fs::exists(fs::symlink_status(file)), c.stays);
        // Following the link would have deleted a file in another folder, so the target is checked
        // separately.
        if (c.link) {
            EXPECT_TRUE(fs::exists(target));
        }
        if (!c.line.empty()) {
            // The pattern comes from the table, so fmt::runtime is needed to skip the compile-time
            // check of the format. The paths differ between cases, so one match means one line for
            // this file.
            EXPECT_EQ(log_count(fmt::format(fmt::runtime(c.line), file.string())), 1u);
        }
    }
    // Without a marker nothing happens.
    remove_cut_off_recording(app);
    EXPECT_FALSE(fs::exists(marker()));
}

// A missing folder is not taken as proof that the recording is gone. Dropping the line would leave
// the unfinished file on the drive for good once it is back.
TEST_F(Recorder, AMarkerLineWhoseFolderIsNotThereNowStaysForTheNextStart) {
    // A drive not mounted yet: the folder it held is not there.
    const fs::path drive = dir / "drive";
    const fs::path file = drive / "Videos" / ".video-20250101-101010.mp4.part";
    test::write_file(marker(), file.string());
    remove_cut_off_recording(app);
    // The marker must come back byte for byte, without even a line break added.
    EXPECT_EQ(test::read_file(marker()), file.string());
    EXPECT_TRUE(log_count("the folder of " + file.string() + " is not there"));

    // Mounted at the next start: the file goes, and its line with it.
    test::write_file(file, test::mp4::unfinished_mp4());
    remove_cut_off_recording(app);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(Recorder, AMarkerThatCannotBeReadIsKeptAsideNotDeleted) {
    // Larger than any marker the program writes: nothing of it is read or written over.
    const std::string huge(2 << 20, 'x');
    test::write_file(marker(), huge);
    remove_cut_off_recording(app);
    EXPECT_FALSE(fs::exists(marker()));
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(app.folders.data)) {
        // The name ends in a part the test does not predict, so the file is looked up by its
        // beginning.
        if (entry.path().filename().string().starts_with("recording-in-progress.txt.unreadable-")) {
            kept.push_back(entry.path());
        }
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(test::read_file(kept[0]), huge);
    EXPECT_TRUE(
        log_count("ERROR [video] could not read the recording marker " + marker().string()));

    // The next recording starts a marker of its own.
    start();
    push_frame();
    stop(true);
    EXPECT_TRUE(find_capture(app, stem()));
    // Starting and finishing another recording must leave the file that was set aside as it was.
    EXPECT_EQ(test::read_file(kept[0]), huge);
}

// The marker keeps one path per line, so a line break in the folder's name would be read back as
// two wrong paths. The start is refused, because a recording cut off there could not be found
// again.
TEST_F(Recorder, ASaveFolderThatCannotBeOneMarkerLineIsRefusedBeforeAnyFileIsMade) {
    for (const std::string folder : {"two\nlines", "a\nb\nc"}) {
        SCOPED_TRACE(folder);
        CaptureSettings settings = default_capture_settings(AppLocale::En);
        settings.save_directory = (dir / folder).string();
        ASSERT_TRUE(save_settings(app, settings));
        const auto started = start_recording(app, kMonitor, kSelection);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().code, ErrorCode::FileWrite);
        EXPECT_FALSE(is_recording(app));
        EXPECT_FALSE(fs::exists(marker()));
        // The folder itself exists by now, as is_empty would throw otherwise; what must be absent
        // is a file inside it.
        EXPECT_TRUE(fs::is_empty(dir / folder));
    }
}

}  // namespace
}  // namespace kestrova
