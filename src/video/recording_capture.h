#pragma once
// Starting and stopping the capture of a recording: the frame source's capture thread feeding a
// ScreenRecorder. A start that is refused leaves no file behind.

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

// Told on the capture thread, with its text, when a frame the recorder could not take (a write
// that failed, above all) has ended the capture; it must not wait for the capture to stop.
using CaptureFailureHandler = std::function<void(const std::string& error)>;

class RecordingCapture {
  public:
    // Checks the crop, prepares the capture of the crop at the monitor's origin (a test grab),
    // opens the encoder and its file at `path`, then starts grabbing. Returns once all that is
    // done, or with the first failure's text and without a file.
    static Result<RecordingCapture, std::string> start(FrameSource& source,
                                                       const VideoEncoderFactory& open_encoder,
                                                       const std::filesystem::path& path,
                                                       const PhysicalPoint& monitor_origin,
                                                       const RecordingCrop& crop,
                                                       StampClock clock = monotonic_stamp_now,
                                                       CaptureFailureHandler on_failure = {});

    // Tells the capture thread to end and waits for it; the error that ended the capture, if
    // one did. The recorder then still holds the frames handed over, to be finished.
    Result<void, std::string> stop();

    // Shared with the capture thread, which hands it every frame until stop().
    const std::shared_ptr<ScreenRecorder>& recorder() const { return recorder_; }

    RecordingCounters counters() const;

  private:
    RecordingCapture(std::unique_ptr<FrameCapture> capture,
                     std::shared_ptr<ScreenRecorder> recorder)
        : capture_(std::move(capture)), recorder_(std::move(recorder)) {}

    std::unique_ptr<FrameCapture> capture_;
    std::shared_ptr<ScreenRecorder> recorder_;
};

}  // namespace kestrova
