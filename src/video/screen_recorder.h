#pragma once
// The recording's frame handler: every grabbed frame of the recorded area goes to the encoder
// with a time stamp from the start of the video; the first frame is kept as the recording's
// thumbnail source; the finish shows the last frame until the moment of the stop and completes
// the file. One lock guards it, taken by the capture thread around each frame and by whoever
// finishes the recording.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/frame_source.h"
#include "platform/video_encoder.h"
#include "screen/screen_types.h"
#include "system/result.h"
#include "video/encoder_thread.h"

namespace kestrova {

// The recorded rectangle: x, y relative to the monitor's top-left corner.
struct RecordingCrop {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

// Refuses a crop that wraps around (x < x + width and y < y + height compared as unsigned
// 32-bit values), is empty, is narrower or lower than 16 pixels or has an odd side.
Result<void, std::string> check_crop(const RecordingCrop& crop);

// 3 × width × height bits a second, at least 2,000,000 and at most 24,000,000.
int64_t recording_bit_rate(uint32_t width, uint32_t height);

VideoEncoderSettings recording_encoder_settings(const RecordingCrop& crop);

// One frame at 30 frames a second, in units of 100 ns (rounded up).
inline constexpr int64_t kFrameInterval = 333'334;

// Now, on the frames' clock (CLOCK_MONOTONIC, 100 ns units).
using StampClock = std::function<int64_t()>;

// A recording whose file was completed.
struct FinishedRecording {
    uint64_t frames = 0;                       // handed over to the encoder
    std::optional<std::string> encoder_error;  // a frame that failed; the file ends before it
};

class ScreenRecorder {
  public:
    // Opens the encoder (and so the file) for a checked crop.
    static Result<std::unique_ptr<ScreenRecorder>, std::string> new_recorder(
        const VideoEncoderFactory& open_encoder, const std::filesystem::path& path,
        const RecordingCrop& crop, StampClock clock);

    // Hands the frame to the encoder, stamped from the first frame on and strictly increasing;
    // a frame the encoder has no room for is dropped. Once the finish has begun, frames are
    // ignored. An error ends the capture.
    Result<void, std::string> on_frame_arrived(const GrabbedFrame& frame);

    // Ends the recording's frames at once, on the stopping thread, however long its finish has
    // to wait: frames are ignored from now on, and the finish shows the last frame only until
    // now. Later calls change nothing.
    void stop_taking_frames();

    // Takes the encoder out (frames are ignored from now on), shows the last frame handed over
    // again at the stop stamp (the moment of stop_taking_frames, or else now) when a frame
    // went, completes the file and answers the number of
    // frames handed over, with the failure of a frame that ended the encoding early. Without an
    // encoder left, answers the count at once. The error: the file could not be completed.
    Result<FinishedRecording, std::string> finish_recording();

    // For a recording that is not kept (a cancel, a start that failed, nothing recorded): takes
    // the encoder out and lets it go without completing its file, which then never plays.
    void abandon();

    uint64_t frame_count() const;
    uint64_t dropped_frames() const;
    // The first frame, RGBA with alpha 255, once one has arrived.
    std::optional<CapturedFrame> first_frame() const;

  private:
    ScreenRecorder(std::unique_ptr<EncoderThread> encoder, const RecordingCrop& crop,
                   StampClock clock);
    std::unique_ptr<EncoderThread> take_encoder();

    mutable std::mutex mutex_;
    std::unique_ptr<EncoderThread> encoder_;
    RecordingCrop crop_;
    StampClock clock_;
    uint64_t frame_count_ = 0;
    uint64_t dropped_ = 0;
    std::optional<CapturedFrame> first_frame_;
    std::optional<int64_t> first_stamp_;      // the clock's value at the first frame
    std::optional<int64_t> last_sent_stamp_;  // rebased, of the last frame handed over
    std::optional<int64_t> stopped_at_;       // the clock's value when frames stopped being taken
};

}  // namespace kestrova
