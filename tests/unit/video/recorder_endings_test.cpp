// How recordings end when something goes wrong or comes early, over the engine's fakes: the
// marker that names a file from before it exists until it is indexed (and while it cannot be
// removed), names passed over while a recording still holds them, a marker that cannot be
// written, a frame that cannot be written, a file removed while it records, a failed grab, an
// encoder error behind a finished file, a Stop or Cancel while the start is under way, a
// showing that comes after the stop, the start-up reconciliation beside a finishing, and a
// finishing that finds no thread.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/catalog.h"
#include "catalog/catalog_file.h"
#include "catalog/cut_off_recording.h"
#include "catalog/reconcile.h"
#include "catalog/recording_name.h"
#include "events/events.h"
#include "exit/orderly_exit.h"
#include "support/eventually.h"
#include "support/sanitizers.h"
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

// Keeps a file from being removed while it is held: made immutable where this process may do
// that (as root), else its folder made read-only. Not held where neither works.
class Undeletable {
  public:
    explicit Undeletable(fs::path file) : file_(std::move(file)) {
        if (::geteuid() == 0) {
            held_ = set_immutable(true);
        } else {
            locked_folder_ = held_ = ::chmod(file_.parent_path().c_str(), 0555) == 0;
        }
    }
    ~Undeletable() { release(); }
    Undeletable(const Undeletable&) = delete;
    Undeletable& operator=(const Undeletable&) = delete;

    bool held() const { return held_; }
    void release() {
        if (!held_) {
            return;
        }
        if (locked_folder_) {
            ::chmod(file_.parent_path().c_str(), 0755);
        } else {
            set_immutable(false);
        }
        held_ = false;
    }

  private:
    bool set_immutable(bool on) const {
        const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            return false;
        }
        int flags = 0;
        bool set = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (set) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            set = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return set;
    }

    fs::path file_;
    bool held_ = false;
    bool locked_folder_ = false;
};

class RecorderEndings : public test::RecorderTest {
  protected:
    fs::path file() const { return save_folder() / (stem() + ".mp4"); }
    // Where the recording is written until it is complete; what the marker names.
    fs::path temporary() const { return recording_temporary_path(file()); }
    std::vector<fs::path> marked() const { return recordings_in_progress(app); }
    // What marking `path` answers: true once it is in, false when it was named already.
    bool mark(const fs::path& path) {
        const auto marked = mark_recording_in_progress(app, path);
        EXPECT_TRUE(marked) << app_error_text(marked.error());
        return marked && *marked;
    }
    // Moves the wall clock on by an hour, so that the next recording has a name of its own.
    void next_name() { wall_now += std::chrono::hours(1); }
    void push_frame_at(int64_t stamp) {
        const auto& settings = encoder->settings;
        ASSERT_TRUE(source.push(
            TestPicture::filled(settings.width, settings.height, 9, 9, 9).frame(stamp)));
    }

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
    EXPECT_EQ(marked_at_prepare, std::vector<fs::path>{temporary()});
    EXPECT_EQ(encoder->path, temporary());
    push_frame();

    // The file is finished while the catalog is held: it stays named until it is indexed.
    std::unique_lock catalog(catalog_lock());
    stop_recording(app, true);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(encoder->mutex);
        return encoder->finished;
    }));
    std::this_thread::sleep_for(20ms);  // time for a finishing that would not wait for the index
    EXPECT_EQ(marked(), std::vector<fs::path>{temporary()});
    catalog.unlock();
    ASSERT_TRUE(wait_for_finished_recordings(app, 10s));
    EXPECT_TRUE(find_capture(app, stem()));
    EXPECT_TRUE(marked().empty());
    EXPECT_FALSE(fs::exists(marker()));
    // Complete, it took its name.
    EXPECT_TRUE(fs::exists(file()));
    EXPECT_FALSE(fs::exists(temporary()));
}

TEST_F(RecorderEndings, TheMarkerKeepsOneLinePerRecordingStillUnfinished) {
    fs::create_directories(save_folder());
    const fs::path first = save_folder() / "video-20250101-101010.mp4";
    const fs::path second = save_folder() / "video-20250101-101011.mp4";
    EXPECT_TRUE(mark(first));
    EXPECT_EQ(test::read_file(marker()), first.string());  // one path: no line end
    EXPECT_TRUE(mark(second));
    EXPECT_EQ(marked(), (std::vector<fs::path>{first, second}));
    // A name in the marker already is refused, and the marker stays as it was.
    EXPECT_FALSE(mark(first));
    EXPECT_EQ(marked(), (std::vector<fs::path>{first, second}));
    unmark_recording(app, first);
    EXPECT_EQ(marked(), std::vector<fs::path>{second});

    // Taking a path out takes one of its lines, never another recording's.
    test::write_file(marker(), first.string() + "\n" + second.string() + "\n" + first.string());
    unmark_recording(app, first);
    EXPECT_EQ(marked(), (std::vector<fs::path>{second, first}));
    unmark_recording(app, first);
    EXPECT_EQ(marked(), std::vector<fs::path>{second});

    // At the next start every line is resolved: the finished file stays, the cut-off one goes.
    EXPECT_TRUE(mark(first));
    test::write_file(first, test::mp4::unfinished_mp4());
    test::write_file(second, test::mp4::finished_mp4(3, 64, 48));
    remove_cut_off_recording(app);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::exists(second));
    EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(RecorderEndings, ANameIsToldBeforeItsFileIsCreatedAndOnlyWhenNothingLiesThere) {
    fs::create_directories(save_folder());
    const auto named = [&](const std::string& suffix) {
        return save_folder() / ("video-20250101-101010" + suffix + ".mp4");
    };
    const auto written = [&](const std::string& suffix) {
        return recording_temporary_path(named(suffix));
    };
    test::write_file(named(""), "taken");
    test::write_file(written("-2"), "a recording still being written");
    std::vector<std::pair<fs::path, bool>> told;
    // The naming passes "-3" over, as the marker does a name a recording still holds.
    const auto name = create_recording_file(app, save_folder(), "video-20250101-101010",
                                            [&](const fs::path& path) -> Result<bool, AppError> {
                                                told.emplace_back(path, fs::exists(path));
                                                return path != written("-3");
                                            });
    ASSERT_TRUE(name);
    EXPECT_EQ(name->path, named("-4"));
    EXPECT_EQ(name->temporary, written("-4"));
    EXPECT_EQ(name->capture_id, "video-20250101-101010-4");
    EXPECT_EQ(told, (std::vector<std::pair<fs::path, bool>>{{written("-3"), false},
                                                            {written("-4"), false}}));
    EXPECT_FALSE(fs::exists(written("-3")));
    // The file made is the temporary one; the final name stays free until it is complete.
    EXPECT_TRUE(fs::exists(written("-4")));
    EXPECT_FALSE(fs::exists(named("-4")));

    // The naming's error ends the search, before any file is made.
    const AppError refused = app_error_with_path(ErrorCode::FileWrite, marker(), "Is a directory");
    told.clear();
    const auto failed = create_recording_file(app, save_folder(), "video-20250101-101011",
                                              [&](const fs::path& path) -> Result<bool, AppError> {
                                                  told.emplace_back(path, fs::exists(path));
                                                  return unexpected(refused);
                                              });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), refused);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_FALSE(fs::exists(told[0].first));
}

TEST_F(RecorderEndings, ANameStillMarkedOrOnDiskIsPassedOverAndItsLineStays) {
    enum class OnDisk { Nothing, Temporary, Final };
    struct Case {
        const char* name;
        bool marked;
        OnDisk on_disk;
    };
    const Case cases[] = {
        {"a recording of the same second still being written", true, OnDisk::Temporary},
        {"a line whose file is not made yet", true, OnDisk::Nothing},
        {"a file not indexed yet", false, OnDisk::Final},
        {"a file being written by another run", false, OnDisk::Temporary},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        next_name();
        fs::create_directories(save_folder());
        if (c.marked) {
            ASSERT_TRUE(mark(temporary()));
        }
        if (c.on_disk != OnDisk::Nothing) {
            test::write_file(c.on_disk == OnDisk::Final ? file() : temporary(), "");
        }
        const fs::path second = save_folder() / (stem() + "-2.mp4");
        start();
        EXPECT_EQ(encoder->path, recording_temporary_path(second));
        const std::vector<fs::path> others =
            c.marked ? std::vector<fs::path>{temporary()} : std::vector<fs::path>{};
        std::vector<fs::path> both = others;
        both.push_back(recording_temporary_path(second));
        EXPECT_EQ(marked(), both);
        push_frame();
        stop(true);
        EXPECT_TRUE(find_capture(app, second.stem().string()));
        EXPECT_TRUE(fs::exists(second));
        // The other recording's line stays until that one is done with it.
        EXPECT_EQ(marked(), others);
        unmark_recording(app, temporary());
    }
}

TEST_F(RecorderEndings, AStartWhoseMarkerLineCannotBeWrittenFailsBeforeMakingItsFile) {
    fs::create_directories(save_folder());
    // A data folder nothing can be written in: the marker cannot take the line.
    Undeletable locked(app.folders.data / ".");
    if (!locked.held()) {
        GTEST_SKIP() << "nothing here keeps a folder from being written";
    }
    const auto started = start_recording(app, kMonitor, kSelection);
    locked.release();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().code, ErrorCode::FileWrite);
    EXPECT_EQ(started.error().path, marker().string());
    EXPECT_FALSE(is_recording(app));
    EXPECT_TRUE(source.prepared.empty());
    EXPECT_EQ(encoder->opened, 0);
    EXPECT_TRUE(fs::is_empty(save_folder()));
}

TEST_F(RecorderEndings, AFileThatCannotBeRemovedKeepsItsMarkerLineForTheNextStart) {
    enum class Ending { Cancel, Unfinishable, RefusedStart };
    struct Case {
        const char* name;
        Ending ending;
        std::string line;  // the error logged, before the file's path
    };
    const Case cases[] = {
        {"a Cancel", Ending::Cancel, "ERROR [video] could not remove the cancelled "},
        {"a file that cannot be finished", Ending::Unfinishable,
         "ERROR [video] could not remove the unfinished "},
        {"a start refused once its file was made", Ending::RefusedStart,
         "ERROR [video] could not remove "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        next_name();
        std::optional<Undeletable> held;
        if (c.ending == Ending::RefusedStart) {
            source.on_prepare = [&] { held.emplace(temporary()); };
            source.prepare_failure = "refused";
            ASSERT_FALSE(start_recording(app, kMonitor, kSelection));
            source.on_prepare = nullptr;
            source.prepare_failure.reset();
        } else {
            start();
            push_frame();
            held.emplace(temporary());
            if (c.ending == Ending::Unfinishable) {
                encoder->finish_failure = "No space left on device";
            }
            stop(c.ending == Ending::Unfinishable);
            encoder->finish_failure.reset();
        }
        ASSERT_TRUE(held);
        if (!held->held()) {
            GTEST_SKIP() << "nothing here keeps a file from being removed";
        }
        EXPECT_TRUE(fs::exists(temporary()));
        EXPECT_FALSE(fs::exists(file())) << "an unfinished file took a recording's name";
        EXPECT_EQ(marked(), std::vector<fs::path>{temporary()});
        EXPECT_EQ(log_count(c.line + temporary().string()), 1u);

        // Each start tries again, until the file can go.
        remove_cut_off_recording(app);
        EXPECT_EQ(marked(), std::vector<fs::path>{temporary()});
        EXPECT_EQ(log_count("ERROR [video] could not remove the cut-off recording " +
                            temporary().string()),
                  1u);
        held->release();
        remove_cut_off_recording(app);
        EXPECT_FALSE(fs::exists(temporary()));
        EXPECT_FALSE(fs::exists(marker()));
    }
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
    EXPECT_TRUE(log_count("INFO [video] removed the unfinished " + temporary().string()));
    EXPECT_FALSE(fs::exists(temporary()));
    // The failure has its line once, not again as a capture that did not stop cleanly.
    EXPECT_EQ(log_count("ERROR [video]"), 2u);  // stopped, could not finish
    EXPECT_FALSE(log_count("capture did not stop cleanly"));

    // A Stop that comes after it finds nothing left to stop.
    stop_recording(app, true);
    EXPECT_EQ(count_calls("close video-bar"), 1u);
}

TEST_F(RecorderEndings, AFileRemovedWhileItRecordsEndsTheRecordingAsAWriteFailure) {
    struct Case {
        const char* name;
        bool folder;       // the whole save folder goes, else the file
        bool frame_after;  // a frame a second later finds it gone, else a Stop comes first
    };
    const Case cases[] = {
        {"the file removed", false, true},
        {"the save folder removed", true, true},
        {"the file removed just before the Stop", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        next_name();
        const size_t errors_before = emitted_payloads(shell, kCaptureErrorEvent).size();
        const size_t shown_before = count_calls("show main");
        start();
        const int64_t stamp = steady_ms;
        push_frame_at(stamp);
        if (c.folder) {
            fs::remove_all(save_folder());
        } else {
            fs::remove(temporary());
        }
        if (c.frame_after) {
            const auto& settings = encoder->settings;
            EXPECT_FALSE(source.push(TestPicture::filled(settings.width, settings.height, 9, 9, 9)
                                         .frame(stamp + kFileCheckInterval)))
                << "a frame went into a file that is gone";
            ASSERT_TRUE(wait_for_finished_recordings(app, 10s));  // no Stop
        } else {
            stop(true);
        }
        EXPECT_FALSE(is_recording(app));
        EXPECT_EQ(count_calls("show main"), shown_before + 1);
        const auto errors = emitted_payloads(shell, kCaptureErrorEvent);
        ASSERT_EQ(errors.size(), errors_before + 1);
        EXPECT_EQ(errors.back()["code"], "video-record");
        EXPECT_EQ(errors.back()["path"], file().string());
        EXPECT_EQ(errors.back()["detail"], "the file was moved or removed during the recording");
        EXPECT_TRUE(emitted_payloads(shell, kVideoSavedEvent).empty());
        EXPECT_FALSE(find_capture(app, stem()));
        EXPECT_FALSE(fs::exists(file()));
        EXPECT_TRUE(marked().empty());
        EXPECT_EQ(log_count("ERROR [video] could not finish " + file().string() +
                            ": the file was moved or removed during the recording"),
                  1u);
        EXPECT_EQ(log_count("ERROR [video] the recording to " + file().string() + " stopped: " +
                            temporary().string() + " was moved or removed during the recording"),
                  c.frame_after ? 1u : 0u);
    }
}

TEST_F(RecorderEndings, AFailedGrabEndsTheRecordingAsAFailedFrameDoes) {
    struct Case {
        const char* name;
        std::optional<std::string> finish_failure;
    };
    const Case cases[] = {
        {"finished with the frames before", std::nullopt},
        {"that cannot be finished", "No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        next_name();
        const size_t errors_before = emitted_payloads(shell, kCaptureErrorEvent).size();
        const size_t saved_before = emitted_payloads(shell, kVideoSavedEvent).size();
        const size_t closed_before = count_calls("close video-bar");
        encoder->finish_failure = c.finish_failure;
        start();
        push_frame();
        ASSERT_TRUE(source.fail_grab("XShmGetImage failed with X error 8"));

        // No Stop: the failure itself ends the recording.
        ASSERT_TRUE(wait_for_finished_recordings(app, 10s));
        encoder->finish_failure.reset();
        EXPECT_FALSE(is_recording(app));
        EXPECT_EQ(count_calls("close video-bar"), closed_before + 1);
        EXPECT_EQ(log_count("ERROR [video] the recording to " + file().string() +
                            " stopped: XShmGetImage failed with X error 8"),
                  1u);
        EXPECT_TRUE(marked().empty());
        const auto errors = emitted_payloads(shell, kCaptureErrorEvent);
        if (!c.finish_failure) {
            EXPECT_TRUE(fs::exists(file()));
            EXPECT_TRUE(find_capture(app, stem()));
            EXPECT_EQ(emitted_payloads(shell, kVideoSavedEvent).size(), saved_before + 1);
            EXPECT_EQ(errors.size(), errors_before);
            EXPECT_EQ(log_count("WARN [video] " + file().string() +
                                " ends early, at a capture error: XShmGetImage failed with X "
                                "error 8"),
                      1u);
            EXPECT_FALSE(log_count("capture did not stop cleanly"));
        } else {
            EXPECT_FALSE(fs::exists(file()));
            EXPECT_FALSE(find_capture(app, stem()));
            EXPECT_EQ(emitted_payloads(shell, kVideoSavedEvent).size(), saved_before);
            ASSERT_EQ(errors.size(), errors_before + 1);
            EXPECT_EQ(errors.back()["code"], "video-record");
            EXPECT_EQ(errors.back()["path"], file().string());
            EXPECT_EQ(errors.back()["detail"], "No space left on device");
        }
    }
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
    // One ERROR line for the failed frame beside the WARN, not a second for the capture's stop.
    EXPECT_EQ(log_count("ERROR [video]"), 1u);
    EXPECT_TRUE(marked().empty());
}

TEST_F(RecorderEndings, AStopOrCancelDuringTheStartIsCarriedOutOnceItHasStoredAndKeepsNothing) {
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "Stop" : "Cancel");
        const size_t errors_before = emitted_payloads(shell, kCaptureErrorEvent).size();
        shell.clear_calls();
        // Pressed on the bar while it still says "Preparing…": twice, and the shortcut after.
        bool recording_meanwhile = false;
        source.on_prepare = [&] {
            stop_recording(app, keep);
            stop_recording(app, !keep);
            recording_meanwhile = is_recording(app);
        };
        region_video_thread(app, RecordingRequest{kMonitor, kSelection, true});
        source.on_prepare = nullptr;
        ASSERT_TRUE(wait_for_finished_recordings(app, 10s));
        EXPECT_TRUE(recording_meanwhile) << "the shortcut would open a second area session";
        EXPECT_FALSE(is_recording(app));
        // Stopped before its first frame: nothing to play is kept, under either name.
        EXPECT_FALSE(fs::exists(file()));
        EXPECT_FALSE(fs::exists(temporary()));
        EXPECT_EQ(list_captures(app, 0, std::nullopt).total, 0u);
        EXPECT_TRUE(emitted_payloads(shell, kVideoSavedEvent).empty());
        EXPECT_TRUE(emitted_payloads(shell, kVideoStartedEvent).empty());
        EXPECT_TRUE(marked().empty());
        const auto errors = emitted_payloads(shell, kCaptureErrorEvent);
        // A Stop is told that nothing was recorded; a Cancel asked for nothing to be kept.
        ASSERT_EQ(errors.size(), errors_before + (keep ? 1u : 0u));
        if (keep) {
            EXPECT_EQ(errors.back().dump(),
                      serialize_app_error(
                          AppError{ErrorCode::VideoRecord, std::nullopt,
                                   "nothing was recorded: the recording stopped before its first "
                                   "frame"})
                          .dump());
        }
        EXPECT_EQ(count_calls("show main"), 1u);  // "main" was visible as the session began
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
    // Nor are they made or placed, to be left behind hidden.
    EXPECT_EQ(count_calls("create video-bar"), 0u);
    EXPECT_EQ(count_calls("create video-frame"), 0u);
    EXPECT_FALSE(shell.window("video-bar"));
    EXPECT_FALSE(shell.window("video-frame"));
}

TEST_F(RecorderEndings, TheReconciliationLeavesARecordingStillFinishingToTheRecorder) {
    fs::create_directories(save_folder());
    const fs::path finishing = save_folder() / "video-20250101-101010.mp4";
    // Complete and renamed, its line (of its temporary name) still in the marker.
    test::write_file(finishing, test::mp4::finished_mp4(3, 64, 48));
    ASSERT_TRUE(mark(recording_temporary_path(finishing)));
    const auto resolver = recording_folder_from_settings(app);
    ASSERT_TRUE(reconcile_catalog(app, resolver));
    EXPECT_FALSE(find_capture(app, finishing.stem().string()));

    // Once the recorder is done with it, a file it could not index is adopted.
    unmark_recording(app, recording_temporary_path(finishing));
    ASSERT_TRUE(reconcile_catalog(app, resolver));
    EXPECT_TRUE(find_capture(app, finishing.stem().string()));
    EXPECT_EQ(list_captures(app, 0, std::nullopt).total, 1u);
}

TEST_F(RecorderEndings, AFinishingThatFindsNoThreadWaitsInTheQueueWithTheCaptureEndedAtTheStop) {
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

    steady_ms += 2'000;
    stop_recording(app, true);
    {
        std::lock_guard lock(encoder->mutex);
        EXPECT_FALSE(encoder->finished) << "finished on the calling thread";
    }
    EXPECT_FALSE(wait_for_finished_recordings(app, 50ms));
    EXPECT_FALSE(is_recording(app));
    // The capture ended with the stop: what it grabs while the finishing waits goes nowhere,
    // and the video is as long as it was at the stop.
    push_frame();
    steady_ms += 5'000;

    // The next task the runtime can start a thread for takes the finishing along.
    refuse = false;
    ASSERT_TRUE(starved.spawn([] {}));
    ASSERT_TRUE(wait_for_finished_recordings(app, 10s));
    const auto record = find_capture(app, stem());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->duration_seconds, 2u);
    EXPECT_EQ(encoder->frames.size(), 1u);
    ASSERT_TRUE(starved.shut_down());
    app.tasks = &tasks;
}

TEST_F(RecorderEndings, ALostDisplayStillKeepsTheRecordingAndEndsTheProgram) {
    if (test::kUnderThreadSanitizer) {
        GTEST_SKIP() << "the ending child is forked from a process with threads";
    }
    // The parent reads what the ending child left in this test's folders.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            install_recorder_exit_step(app);
            start();
            push_frame();
            // The loss comes on the capture's own thread, inside the display's error handler,
            // where that thread stays for good: stopping the capture would never return.
            {
                std::lock_guard lock(source.last->mutex);
                source.last->stuck = true;
            }
            // Not the main thread: the ending's own thread is not either.
            shell.set_on_main_thread(false);
            end_after_display_loss(app, ":99 (Broken pipe)", 20s);
        },
        ::testing::ExitedWithCode(kDisplayLostExitCode), "");
    EXPECT_TRUE(fs::exists(file())) << log_text();
    EXPECT_FALSE(fs::exists(temporary()));
    EXPECT_TRUE(find_capture(app, stem()));
    EXPECT_TRUE(marked().empty());
    EXPECT_EQ(log_count("ERROR Lost the connection to the X display: :99 (Broken pipe)"), 1u);
    EXPECT_EQ(log_count("INFO [video] saved " + file().string()), 1u);
    // It ended once the recording was kept, not at its limit.
    EXPECT_FALSE(log_count("the shut-down did not end within"));
}

}  // namespace
}  // namespace kestrova
