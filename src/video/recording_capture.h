#pragma once
// Starting and stopping the capture of a recording: the frame source's capture thread feeding a
// ScreenRecorder. A start that is refused leaves no file behind.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/frame_source.h"
#include "platform/video_encoder.h"
#include "screen/geometry.h"
#include "system/monotonic_clock.h"
#include "system/result.h"
#include "video/screen_recorder.h"

namespace kestrova {

struct RecordingCounters {
    uint64_t grabbed = 0;
    uint64_t handed_over = 0;
    uint64_t dropped = 0;
    uint64_t missed = 0;
};

// Told on the capture thread, with its text, when a failure has ended the capture: a frame the
// recorder could not take (a write that failed, above all), a grab that failed, or the file
// found gone. It must not wait for the capture to stop.
using CaptureFailureHandler = std::function<void(const std::string& error)>;

// How often, on the frames' clock, the capture checks that its file is still there: a file
// removed (or its folder) takes writes without a complaint until it is closed.
inline constexpr int64_t kFileCheckInterval = 10'000'000;  // 1 s in units of 100 ns

// The file an encoder writes, known by its device and inode.
struct RecordedFile {
    std::filesystem::path path;
    uint64_t device = 0;
    uint64_t inode = 0;

    // Whether the path no longer leads to this file: it, or a folder above it, was removed or
    // renamed, or something else lies there now. A path that cannot be looked at for another
    // reason counts as there.
    bool gone() const;
};

class RecordingCapture {
  public:
    // Checks the crop, prepares the capture of the crop at the monitor's origin (a test grab),
    // opens the encoder and its file at `path`, then starts grabbing. Returns once all that is
    // done, or with the first failure's text and without a file. A frame whose stamp is
    // kFileCheckInterval or more after the last check (and the first frame) is taken only once
    // the file is found still there; a file gone ends the capture.
    static Result<RecordingCapture, std::string> start(
        FrameSource& source, const VideoEncoderFactory& open_encoder,
        const std::filesystem::path& path, const PhysicalPoint& monitor_origin,
        const RecordingCrop& crop, StampClock clock = monotonic_stamp_now,
        const CaptureFailureHandler& on_failure = {});

    // Tells the capture thread to end and waits for it; the error that ended the capture, if
    // one did. The recorder then still holds the frames handed over, to be finished.
    Result<void, std::string> stop();

    // Whether the capture's failure handler has been told of the error that ended it.
    bool failure_told() const { return *failure_told_; }

    // For a display that is gone: the capture thread is stuck in the display's error handler
    // for good and can be neither stopped nor joined, so it is let go of, never waited for
    // (the process is ending). The recorder keeps what it was handed.
    void let_go_of_capture_thread();

    // Shared with the capture thread, which hands it every frame until stop().
    const std::shared_ptr<ScreenRecorder>& recorder() const { return recorder_; }

    RecordingCounters counters() const;

    // Whether the recording's file is gone (see RecordedFile::gone): nothing of it is then left
    // to keep or to remove.
    bool file_is_gone() const { return file_.gone(); }

  private:
    RecordingCapture(std::unique_ptr<FrameCapture> capture,
                     std::shared_ptr<ScreenRecorder> recorder, RecordedFile file,
                     std::shared_ptr<std::atomic<bool>> failure_told)
        : capture_(std::move(capture)),
          recorder_(std::move(recorder)),
          file_(std::move(file)),
          failure_told_(std::move(failure_told)) {}

    std::unique_ptr<FrameCapture> capture_;
    std::shared_ptr<ScreenRecorder> recorder_;
    RecordedFile file_;
    std::shared_ptr<std::atomic<bool>> failure_told_;
};

}  // namespace kestrova
