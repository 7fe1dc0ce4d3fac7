#include "video/recording_capture.h"

#include <system_error>
#include <utility>

namespace kestrova {

Result<RecordingCapture, std::string> RecordingCapture::start(
    FrameSource& source, const VideoEncoderFactory& open_encoder, const std::filesystem::path& path,
    const PhysicalPoint& monitor_origin, const RecordingCrop& crop, StampClock clock,
    CaptureFailureHandler on_failure) {
    RETURN_IF_ERROR(check_crop(crop));
    const PhysicalRect area{{monitor_origin.x + crop.x, monitor_origin.y + crop.y},
                            {crop.width, crop.height}};
    auto capture = source.prepare(area);
    RETURN_IF_ERROR(capture);
    auto made = ScreenRecorder::new_recorder(open_encoder, path, crop, std::move(clock));
    RETURN_IF_ERROR(made);
    std::shared_ptr<ScreenRecorder> recorder = std::move(*made);
    auto begun = (*capture)->begin([recorder, on_failure = std::move(on_failure)](
                                       const GrabbedFrame& frame) -> Result<void, std::string> {
        auto taken = recorder->on_frame_arrived(frame);
        if (!taken && on_failure) {
            on_failure(taken.error());
        }
        return taken;
    });
    if (!begun) {
        // Nothing was recorded: the file goes with the start.
        (void)recorder->finish_without_last_frame();  // the start's own error is the one to tell
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return unexpected(std::move(begun).error());
    }
    return RecordingCapture(std::move(*capture), std::move(recorder));
}

Result<void, std::string> RecordingCapture::stop() {
    return capture_->stop();
}

RecordingCounters RecordingCapture::counters() const {
    const GrabCounters grabs = capture_->counters();
    return {grabs.grabbed, recorder_->frame_count(), recorder_->dropped_frames(), grabs.missed};
}

}  // namespace kestrova
