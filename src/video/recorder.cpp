#include "video/recorder.h"

#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "catalog/catalog.h"
#include "catalog/cut_off_recording.h"
#include "catalog/recording_name.h"
#include "cloud/sharing.h"
#include "events/events.h"
#include "exit/orderly_exit.h"
#include "handle/app.h"
#include "handle/main_window.h"
#include "save/save.h"
#include "screen/screen.h"
#include "settings/settings_file.h"
#include "system/log.h"
#include "system/monotonic_clock.h"
#include "system/private_files.h"
#include "system/tasks.h"
#include "video/recording_windows.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kSmallestRecordedSide = 16;

AppError video_record_error(std::string detail) {
    return AppError{ErrorCode::VideoRecord, std::nullopt, std::move(detail)};
}

// The right to start, from the first step to the store; given back when it goes out of scope.
class StartReservation {
  public:
    // None while a recording runs, another start holds the reservation or the program ends.
    static std::optional<StartReservation> take(VideoState& state) {
        std::lock_guard lock(state.mutex);
        if (state.recording || state.start_reserved || state.closed) {
            return std::nullopt;
        }
        state.start_reserved = true;
        state.stop_during_start.reset();
        return StartReservation(state, ++state.starts);
    }
    StartReservation(StartReservation&& other) noexcept
        : state_(std::exchange(other.state_, {})), number_(other.number_) {}
    StartReservation& operator=(StartReservation&&) = delete;
    ~StartReservation() {
        if (state_) {
            (void)give_back(std::nullopt);
        }
    }

    uint64_t number() const { return number_; }

    // Stores the recording and gives the reservation back in one step. When a Stop or Cancel
    // came during the start, the recording is answered instead, not stored, with its keep and
    // counted as a finishing.
    std::optional<std::pair<ActiveRecording, bool>> store(ActiveRecording recording) {
        return give_back(std::move(recording));
    }

  private:
    StartReservation(VideoState& state, uint64_t number) : state_(&state), number_(number) {}

    std::optional<std::pair<ActiveRecording, bool>> give_back(
        std::optional<ActiveRecording> recording) {
        std::optional<std::pair<ActiveRecording, bool>> stopped;
        {
            std::lock_guard lock(state_->mutex);
            if (recording && state_->stop_during_start) {
                stopped.emplace(std::move(*recording), *state_->stop_during_start);
                ++state_->finishing;
            } else if (recording) {
                state_->recording.emplace(std::move(*recording));
            }
            state_->start_reserved = false;
            state_->stop_during_start.reset();
        }
        state_->changed.notify_all();
        state_ = nullptr;
        return stopped;
    }

    VideoState* state_;
    uint64_t number_;
};

// The recording a start names in the marker, then creates for its encoder; when the start
// fails, the file it created goes, then its line (which stays while the file could not go).
class StartedFile {
  public:
    explicit StartedFile(const App& app) : app_(app) {}
    StartedFile(const StartedFile&) = delete;
    StartedFile& operator=(const StartedFile&) = delete;
    ~StartedFile() {
        if (kept_ || !path_) {
            return;
        }
        if (created_) {
            std::error_code error;
            if (!fs::remove(*path_, error) && error) {
                log_error("[video] could not remove {} of a start that failed: {}",
                          path_display(*path_), io_error_text(error));
                return;
            }
        }
        unmark_recording(app_, *path_);
    }

    // Just before the file is created under `path` (a name found taken is given up): whether
    // the marker took the name, which then is this start's.
    Result<bool, AppError> name(const fs::path& path) {
        if (path_) {
            unmark_recording(app_, *path_);
            path_.reset();
        }
        auto marked = mark_recording_in_progress(app_, path);
        if (marked && *marked) {
            path_ = path;
        }
        return marked;
    }
    void created() { created_ = true; }
    void keep() { kept_ = true; }

  private:
    const App& app_;
    std::optional<fs::path> path_;
    bool created_ = false;
    bool kept_ = false;
};

// The selection relative to the monitor, its sides rounded down to even numbers.
Result<RecordingCrop, AppError> even_crop(const CaptureMonitor& monitor,
                                          const PhysicalRect& selection) {
    const RecordingCrop crop{selection.origin.x - monitor.origin.x,
                             selection.origin.y - monitor.origin.y, selection.size.width & ~1u,
                             selection.size.height & ~1u};
    if (crop.width < kSmallestRecordedSide || crop.height < kSmallestRecordedSide) {
        return unexpected(video_record_error("selection is too small to record"));
    }
    return crop;
}

// The save folder as the settings give it now, created with its parents.
Result<fs::path, AppError> recording_folder(App& app) {
    auto settings = load_settings(app);
    RETURN_IF_ERROR(settings);
    auto folder = resolve_save_directory(app.folders, *settings);
    RETURN_IF_ERROR(folder);
    RETURN_IF_ERROR(create_save_folder(*folder));
    return std::move(*folder);
}

// One finishing, counted from the stop until its file is finished and indexed (or it ends).
class FinishingTicket {
  public:
    // Counts a finishing that was not counted yet.
    explicit FinishingTicket(VideoState& state) : state_(&state) {
        std::lock_guard lock(state.mutex);
        ++state.finishing;
    }
    // Takes over a finishing counted already, in the lock section that took its recording out.
    static FinishingTicket counted(VideoState& state) { return FinishingTicket(&state); }
    FinishingTicket(FinishingTicket&& other) noexcept : state_(std::exchange(other.state_, {})) {}
    FinishingTicket& operator=(FinishingTicket&&) = delete;
    ~FinishingTicket() { done(); }

    void done() {
        if (!state_) {
            return;
        }
        {
            std::lock_guard lock(state_->mutex);
            --state_->finishing;
        }
        state_->changed.notify_all();
        state_ = nullptr;
    }

  private:
    explicit FinishingTicket(VideoState* state) : state_(state) {}
    VideoState* state_;
};

// "main" is shown after a recording, unless the display has gone with it.
void show_main_after_recording(App& app) {
    if (!display_lost(app)) {
        show_main_window(app);
    }
}

void upload_recording(App& app, const std::string& capture_id) {
    // The page shows that the upload has begun; a page that cannot be told misses only that.
    (void)emit_video_uploading(*app.shell);
    if (auto shared = share_capture(app, capture_id); !shared) {
        log_error("[video] upload of {} failed: {}", capture_id, app_error_text(shared.error()));
        (void)emit_capture_error(*app.shell, shared.error());
    }
}

// Removes the (temporary) file of a recording that is not kept, then its marker line; the line
// stays, for the next start to try again, while the file is still there. A path that no longer
// leads to the recording's file is left alone: whatever lies there now is not the recording's.
void remove_recording_file(App& app, const ActiveRecording& recording, std::string_view what) {
    const std::string path = path_display(recording.temporary_path);
    if (!recording.capture.file_is_gone()) {
        std::error_code error;
        if (fs::remove(recording.temporary_path, error)) {
            log_info("[video] removed the {} {}", what, path);
        } else if (error) {
            log_error("[video] could not remove the {} {}: {}", what, path, io_error_text(error));
            return;
        }
    }
    unmark_recording(app, recording.temporary_path);
}

// A recording whose file could not be completed: the file goes, and the user is told.
void drop_unfinished_recording(App& app, const ActiveRecording& recording,
                               const std::string& error) {
    const std::string path = path_display(recording.output_path);
    log_error("[video] could not finish {}: {}", path, error);
    remove_recording_file(app, recording, "unfinished");
    show_main_after_recording(app);
    (void)emit_capture_error(*app.shell, AppError{ErrorCode::VideoRecord, path, error});
}

// A recording stopped before its first frame holds nothing to play: it goes as a cancel does,
// and the user is told that nothing was recorded.
void drop_empty_recording(App& app, const ActiveRecording& recording) {
    constexpr const char* kNothing =
        "nothing was recorded: the recording stopped before its first frame";
    log_info("[video] {}: {}", path_display(recording.output_path), kNothing);
    recording.capture.recorder()->abandon();
    remove_recording_file(app, recording, "empty");
    show_main_after_recording(app);
    (void)emit_capture_error(*app.shell, video_record_error(kNothing));
}

// `capture_error`: what ended the capture before its stop (a failed grab), if anything did.
void keep_recording(App& app, const ActiveRecording& recording, uint64_t seconds,
                    const std::optional<std::string>& capture_error, FinishingTicket& ticket) {
    const std::string path = path_display(recording.output_path);
    ScreenRecorder& recorder = *recording.capture.recorder();
    // The frames ended at the stop: none can come any more.
    if (recorder.frame_count() == 0) {
        drop_empty_recording(app, recording);
        return;
    }
    auto finished = recorder.finish_recording();
    if (!finished) {
        drop_unfinished_recording(app, recording, finished.error());
        return;
    }
    // Writes into a removed file succeed: only the path tells that nothing was kept.
    if (recording.capture.file_is_gone()) {
        drop_unfinished_recording(app, recording,
                                  "the file was moved or removed during the recording");
        return;
    }
    // Only a file complete on the disk takes the recording's name.
    if (auto placed = place_finished_recording(recording.temporary_path, recording.output_path);
        !placed) {
        drop_unfinished_recording(
            app, recording,
            fmt::format("could not give it its name: {}", io_error_text(placed.error())));
        return;
    }
    if (finished->encoder_error) {
        log_write("WARN", fmt::format("[video] {} ends early, at an encoder error: {}", path,
                                      *finished->encoder_error));
    } else if (capture_error) {
        log_write("WARN", fmt::format("[video] {} ends early, at a capture error: {}", path,
                                      *capture_error));
    }
    std::error_code error;
    const uintmax_t size = fs::file_size(recording.output_path, error);
    const uint64_t bytes = error ? 0 : size;
    log_info("[video] saved {} ({} frames, {} s, {} bytes)", path, finished->frames, seconds,
             bytes);

    const std::optional<CapturedFrame> first = recorder.first_frame();
    const auto indexed =
        index_video_capture(app, recording.capture_id, path, recording.created_at,
                            first ? &*first : nullptr, recording.width, recording.height, seconds);
    if (!indexed) {
        // Finished all the same: the next start-up reconciliation adopts it.
        log_error("[video] could not add {} to History: {}", recording.capture_id, indexed.error());
    }
    unmark_recording(app, recording.temporary_path);
    show_main_after_recording(app);
    // Both reach every window; the file and its record stand whether or not a page heard.
    (void)emit_navigate_history(*app.shell);
    (void)emit_video_saved(*app.shell, VideoSavedPayload{path, seconds, bytes});
    ticket.done();
    if (indexed && after_capture_uploads(app)) {
        upload_recording(app, recording.capture_id);
    }
}

// A cancel: the file is let go of unfinished, so it never plays, before it is removed; "main"
// comes back when it was visible as the area session began, as after a cancelled session.
void discard_recording(App& app, const ActiveRecording& recording) {
    recording.capture.recorder()->abandon();
    remove_recording_file(app, recording, "cancelled");
    log_info("[video] recording cancelled");
    if (recording.main_was_visible) {
        show_main_after_recording(app);
    }
}

struct BegunRecording {
    ActiveRecording recording;
    RecordingWindowsShowing showing;  // the announcement of the start waits for it
};

// Whether the windows of start `number` are still to be shown: its recording runs, or it is
// under way and no Stop or Cancel came.
bool windows_wanted(VideoState& state, uint64_t number) {
    std::lock_guard lock(state.mutex);
    if (state.recording) {
        return state.recording->start_number == number;
    }
    return state.start_reserved && state.starts == number && !state.stop_during_start;
}

void stop_start(App& app, std::optional<uint64_t> number, bool keep);

// A start's work under the reservation: the even crop of the selection, a new file in the save
// folder, the frame and the bar on their way, and the capture with its encoder running. Gives
// the recording, not yet stored in the state; a failure leaves no file behind.
Result<BegunRecording, AppError> begin_recording(App& app, uint64_t number,
                                                 const RecordingRequest& request) {
    const CaptureMonitor& monitor = request.monitor;
    const PhysicalRect& selection = request.selection;
    auto crop = even_crop(monitor, selection);
    RETURN_IF_ERROR(crop);
    auto folder = recording_folder(app);
    RETURN_IF_ERROR(folder);
    const SystemTime named_at = app.video->clocks.wall();
    StartedFile file(app);
    auto name =
        create_recording_file(app, *folder, "video-" + format_local_time("%Y%m%d-%H%M%S", named_at),
                              [&file](const fs::path& path) { return file.name(path); });
    RETURN_IF_ERROR(name);
    file.created();
    auto primary = primary_monitor_descriptor(*app.monitors);
    if (!primary) {
        return unexpected(video_record_error("Failed to find the specified monitor."));
    }
    App* handle = &app;
    RecordingWindowsShowing showing = start_showing_recording_windows(
        app, monitor, selection,
        [handle, number] { return windows_wanted(*handle->video, number); });
    // A frame the recorder cannot take (a full disk, above all) ends the recording at once.
    const fs::path path = name->path;
    auto capture = RecordingCapture::start(
        *app.frame_source, app.video_encoder, name->temporary, primary->origin, *crop,
        monotonic_stamp_now, [handle, number, path](const std::string& error) {
            log_error("[video] the recording to {} stopped: {}", path_display(path), error);
            stop_start(*handle, number, true);
        });
    if (!capture) {
        // The windows are closed only once they are up, or the showing would open them again.
        (void)showing.wait();  // its failure is its own line; the start's error is the one told
        close_recording_overlays(app);
        return unexpected(video_record_error(std::move(capture).error()));
    }
    file.keep();
    const uint64_t started_at_ms =
        static_cast<uint64_t>(std::max<int64_t>(0, unix_millis(app.video->clocks.wall())));
    ActiveRecording recording{.start_number = number,
                              .capture_id = name->capture_id,
                              .created_at = local_rfc3339(named_at),
                              .output_path = name->path,
                              .temporary_path = name->temporary,
                              .main_was_visible = request.main_was_visible,
                              .width = crop->width,
                              .height = crop->height,
                              .started = app.video->clocks.steady(),
                              .started_at_ms = started_at_ms,
                              .capture = std::move(*capture)};
    return BegunRecording{std::move(recording), std::move(showing)};
}

// `seconds`: the recording's length at its stop.
void finish_recording(App& app, ActiveRecording recording, bool keep, uint64_t seconds,
                      FinishingTicket& ticket) {
    log_info("[video] finishing {}", path_display(recording.output_path));
    std::optional<std::string> capture_error;
    if (display_lost(app)) {
        // Its thread is stuck in the lost display's error handler: joining it would never end.
        recording.capture.let_go_of_capture_thread();
    } else if (auto stopped = recording.capture.stop(); !stopped) {
        // The error that ended the capture has had its line already.
        if (!recording.capture.failure_told()) {
            log_error("[video] capture did not stop cleanly: {}", stopped.error());
        }
        capture_error = stopped.error();
    }
    if (keep) {
        keep_recording(app, recording, seconds, capture_error, ticket);
    } else {
        discard_recording(app, recording);
    }
}

// Ends the recording's frames at once, closes the windows and finishes the recording on a
// task. With no thread to be had the finishing waits in the task runtime's queue, never on the
// calling thread (often the main thread, whose windows would freeze through an upload), and
// the video still ends at the stop; the marker names its file meanwhile.
void finish_in_background(App& app, ActiveRecording recording, bool keep, FinishingTicket ticket) {
    recording.capture.recorder()->stop_taking_frames();
    const uint64_t seconds = static_cast<uint64_t>(
        std::chrono::floor<std::chrono::seconds>(app.video->clocks.steady() - recording.started)
            .count());
    close_recording_overlays(app);
    const std::string path = path_display(recording.output_path);
    auto held = std::make_shared<ActiveRecording>(std::move(recording));
    auto counted = std::make_shared<FinishingTicket>(std::move(ticket));
    App* handle = &app;
    if (auto queued = app.tasks->spawn_queued([handle, held, keep, seconds, counted] {
            finish_recording(*handle, std::move(*held), keep, seconds, *counted);
        });
        !queued) {
        log_error("[video] could not finish {}: {}", path, queued.error());
    }
}

// Stops the recording of start `number` (without one: the recording that runs), or, while that
// start is under way, has it stopped as soon as it stores its recording. Of two stops only the
// first counts.
void stop_start(App& app, std::optional<uint64_t> number, bool keep) {
    VideoState& state = *app.video;
    std::optional<ActiveRecording> recording;
    {
        std::lock_guard lock(state.mutex);
        if (state.recording && (!number || state.recording->start_number == *number)) {
            recording.swap(state.recording);
            ++state.finishing;
        } else if (state.start_reserved && (!number || state.starts == *number) &&
                   !state.stop_during_start) {
            state.stop_during_start = keep;
        }
    }
    if (recording) {
        finish_in_background(app, std::move(*recording), keep, FinishingTicket::counted(state));
    }
}

Result<void, AppError> start_reserved_recording(App& app, StartReservation reservation,
                                                const RecordingRequest& request) {
    auto begun = begin_recording(app, reservation.number(), request);
    RETURN_IF_ERROR(begun);
    log_info("[video] recording {}x{} at {},{} to {}", begun->recording.width,
             begun->recording.height, request.selection.origin.x - request.monitor.origin.x,
             request.selection.origin.y - request.monitor.origin.y,
             path_display(begun->recording.output_path));
    const uint64_t started_at_ms = begun->recording.started_at_ms;
    if (auto stopped = reservation.store(std::move(begun->recording))) {
        finish_in_background(app, std::move(stopped->first), stopped->second,
                             FinishingTicket::counted(*app.video));
        return {};
    }
    // A bar that is not told reads the start time from the status when its page loads.
    (void)start_announcing_video_started(app, std::move(begun->showing), started_at_ms);
    return {};
}

void report_start_failure(App& app, const RecordingRequest& request, const AppError& error) {
    log_error("[video] could not start: {}", app_error_text(error));
    // The log line stays when no page can be told.
    (void)emit_capture_error(*app.shell, error);
    if (request.main_was_visible) {
        show_main_after_recording(app);
    }
}

void run_reserved_start(App& app, StartReservation reservation, const RecordingRequest& request) {
    if (auto started = start_reserved_recording(app, std::move(reservation), request); !started) {
        report_start_failure(app, request, started.error());
    }
}

void stop_and_keep_for_exit(App& app) {
    VideoState& state = *app.video;
    // The finishing's window calls, and a start's, wait for the main thread: it must not wait.
    const bool may_wait = !app.shell->on_main_thread();
    {
        std::unique_lock lock(state.mutex);
        state.closed = true;
        if (may_wait) {
            // A start under way stores its recording first, so that it is kept as well.
            state.changed.wait_for(lock, state.exit_wait, [&] { return !state.start_reserved; });
        }
    }
    // A start still under way is stopped as soon as it has stored its recording.
    stop_recording(app, true);
    if (!may_wait) {
        return;
    }
    if (!wait_for_finished_recordings(app, state.exit_wait)) {
        log_error("[video] a recording was still being finished after {} ms; exiting without it",
                  state.exit_wait.count());
    }
}

}  // namespace

nlohmann::ordered_json serialize_video_status(const VideoStatus& status) {
    nlohmann::ordered_json json;
    json["recording"] = status.recording;
    json["startedAtMs"] = status.started_at_ms;
    return json;
}

bool is_recording(App& app) {
    std::lock_guard lock(app.video->mutex);
    return app.video->recording.has_value() || app.video->start_reserved;
}

Result<void, AppError> start_recording(App& app, const CaptureMonitor& monitor,
                                       const PhysicalRect& selection) {
    auto reservation = StartReservation::take(*app.video);
    if (!reservation) {
        return {};
    }
    return start_reserved_recording(app, std::move(*reservation),
                                    RecordingRequest{monitor, selection});
}

void region_video_thread(App& app, const RecordingRequest& request) {
    auto reservation = StartReservation::take(*app.video);
    if (!reservation) {
        return;
    }
    run_reserved_start(app, std::move(*reservation), request);
}

void start_region_video_thread(App& app, const RecordingRequest& request,
                               const std::function<void()>& once_reserved) {
    // Taken here, so that a shortcut or a Stop from now on acts on this start.
    auto reservation = StartReservation::take(*app.video);
    once_reserved();
    if (!reservation) {
        return;
    }
    auto held = std::make_shared<StartReservation>(std::move(*reservation));
    App* handle = &app;
    // A task that cannot start drops its reservation with it.
    if (auto spawned = app.tasks->spawn([handle, request, held = std::move(held)] {
            run_reserved_start(*handle, std::move(*held), request);
        });
        !spawned) {
        close_recording_overlays(app);
        report_start_failure(app, request, video_record_error(spawned.error()));
    }
}

void stop_recording(App& app, bool keep) {
    stop_start(app, std::nullopt, keep);
}

VideoStatus recording_status(App& app) {
    std::lock_guard lock(app.video->mutex);
    if (!app.video->recording) {
        return {};
    }
    return {true, app.video->recording->started_at_ms};
}

void install_recorder_exit_step(App& app) {
    App* handle = &app;
    app.stop_and_keep_recording = [handle] { stop_and_keep_for_exit(*handle); };
}

bool wait_for_finished_recordings(App& app, std::chrono::milliseconds limit) {
    std::unique_lock lock(app.video->mutex);
    return app.video->changed.wait_for(lock, limit, [&] { return app.video->finishing == 0; });
}

}  // namespace kestrova
