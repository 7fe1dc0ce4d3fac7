#pragma once
// Screen recording: a confirmed area of the primary monitor recorded into an MP4 file in the
// save folder, stopped and kept or cancelled from the bar (or the shortcut and tray item), then
// finished, indexed, announced and, when the settings say so, uploaded.
//
//   idle ──start_recording──▶ starting ──stored──▶ recording ──stop_recording──▶ finishing ─▶ idle
//                                 │└─failed (reported by region_video_thread)─▶ idle
//                                 └─stopped meanwhile: stored straight into finishing
//   recording ──a frame that cannot be written, a failed grab──▶ finishing (kept when its file
//                                   can be completed, else removed, with "video-record" told)
//   recording ──its file (or folder) removed, found within a second──▶ finishing (nothing kept,
//                                                                     "video-record" told)
//
// A start holds a reservation in VideoState from its first step to its store, so a second start
// meanwhile does nothing, and a Stop or Cancel meanwhile is carried out as soon as it stores.
// The recording is taken out of the state in one step when it stops, so of two stops only the
// first finishes it, and no frame goes into it from then on; a new recording may start while it
// finishes. A recording is written under its temporary name (recording_name.h) and takes its
// final name once its file is complete; one stopped before its first frame is not kept (it goes
// as a cancel does, with "video-record" told). The marker of cut_off_recording.h names each
// file from before its creation until it is indexed or removed, and a new start passes over
// every name it holds. Once the display is lost, no window call is made.

#include <chrono>
#include <cstdint>
#include <functional>

#include <nlohmann/json.hpp>

#include "errors/app_error.h"
#include "screen/geometry.h"
#include "system/result.h"
#include "video/video_state.h"

namespace kestrova {

struct App;

// What a confirmed video area session hands to the recorder.
struct RecordingRequest {
    CaptureMonitor monitor;  // the session's (the primary monitor)
    PhysicalRect selection;  // screen pixels, inside that monitor
    bool main_was_visible = false;
};

struct VideoStatus {
    bool recording = false;
    uint64_t started_at_ms = 0;  // 0 while nothing records
};

// {recording, startedAtMs}.
nlohmann::ordered_json serialize_video_status(const VideoStatus& status);

// True while a recording runs or a start is under way (the shortcut then stops it, and the bar
// and frame are in use).
bool is_recording(App& app);

// Starts recording `selection` and returns once frames are being taken, with the windows shown
// around the area. Success at once, doing nothing, while a recording runs or another start is
// under way. Errors: "video-record" (a selection under 16 pixels, no primary monitor, the
// capture's text: the windows are closed then), the settings' and the save folder's errors
// unchanged, "folder-create", "no-free-name", "file-write" (the file, or the marker, which
// must name the file before it exists).
Result<void, AppError> start_recording(App& app, const CaptureMonitor& monitor,
                                       const PhysicalRect& selection);

// start_recording, with a failure logged, sent to the pages and "main" shown again when it was
// visible as the session began.
void region_video_thread(App& app, const RecordingRequest& request);

// The same as a task of the task runtime, the reservation taken first on the calling thread; a
// task that cannot start is reported as that start's failure, with the recording windows closed.
// `once_reserved` runs on the calling thread right after the reservation is taken (or refused),
// before the task starts: what it lets go of (the overlay's keyboard) finds a shortcut pressed
// from then on acting on this start.
void start_region_video_thread(App& app, const RecordingRequest& request,
                               const std::function<void()>& once_reserved);

// Takes the running recording out, ends its frames at once (its length is the one at this
// call), closes its windows and finishes it on a task of its own, which logs "[video] finishing
// {path}" as it begins (queued in the task runtime when no thread can be had), keeping or
// discarding the file (a discard shows "main" again when it was visible as the area session
// began); while a start is under way, the first such call is carried out once it has stored its
// recording; nothing while nothing records. Never fails.
void stop_recording(App& app, bool keep);

VideoStatus recording_status(App& app);

// The recorder's step of the orderly exit, installed as App::stop_and_keep_recording: no start
// begins from then on, a start under way is waited for, a running recording is stopped and kept,
// and its file waited for until it is finished and indexed; each wait up to VideoState::exit_wait.
// Never waits on the main thread, which carries out the finishing's window calls.
void install_recorder_exit_step(App& app);

// Waits until every finishing begun has its file finished and indexed (an upload that follows
// is not waited for), at most `limit`; true when none is left.
bool wait_for_finished_recordings(App& app, std::chrono::milliseconds limit);

}  // namespace kestrova
