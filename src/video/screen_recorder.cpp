/*
 * Turns grabbed frames into stamped input for an encoder thread and closes the video with one last
 * stamp. The crop is checked before the encoder is started, so a refused crop opens no file.
 * Frames then pass through until a stop time is set or the encoder has been moved out. Finishing
 * and abandoning both move it out under the lock, so whichever comes first gets it and the other
 * finds nothing to do. The counts and the first picture stay readable afterwards.
 */
#include "video/screen_recorder.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <utility>

#include <fmt/format.h>

namespace kestrova {

Result<void, std::string> check_crop(const RecordingCrop& crop) {
    // A negative coordinate becomes a large unsigned value: x = -10 with width 20 wraps round to
    // 10, which is below 4,294,967,286, so that crop is refused. A width of 0 fails too, as x < x
    // is false.
    const auto x = static_cast<uint32_t>(crop.x);
    const auto y = static_cast<uint32_t>(crop.y);
    // Unsigned sums: a width or height that carries past 2^32 wraps around and fails the test.
    if (!(x < x + crop.width) || !(y < y + crop.height)) {
        return unexpected(fmt::format("the crop {}x{} at {},{} is not a valid rectangle",
                                      crop.width, crop.height, crop.x, crop.y));
    }
    if (crop.width < 16 || crop.height < 16) {
        return unexpected(
            fmt::format("the crop {}x{} is smaller than 16x16", crop.width, crop.height));
    }
    if (crop.width % 2 != 0 || crop.height % 2 != 0) {
        return unexpected(
            fmt::format("the crop {}x{} has an odd width or height", crop.width, crop.height));
    }
    return {};
}

int64_t recording_bit_rate(uint32_t width, uint32_t height) {
    // The 64-bit factor comes first so that the whole product is computed in 64 bits. 1280x720
    // gives 2,764,800; 640x480 gives 921,600 and is raised to 2,000,000; 3840x2160 gives
    // 24,883,200 and is cut to 24,000,000.
    return std::clamp<int64_t>(int64_t{3} * width * height, 2'000'000, 24'000'000);
}

VideoEncoderSettings recording_encoder_settings(const RecordingCrop& crop) {
    VideoEncoderSettings settings;
    settings.width = crop.width;
    settings.height = crop.height;
    // Has to agree with kFrameInterval, which spaces the closing stamp.
    settings.frame_rate = 30;
    settings.bit_rate = recording_bit_rate(crop.width, crop.height);
    return settings;
}

ScreenRecorder::ScreenRecorder(std::unique_ptr<EncoderThread> encoder, const RecordingCrop& crop,
                               StampClock clock)
    : encoder_(std::move(encoder)), crop_(crop), clock_(std::move(clock)) {}

Result<std::unique_ptr<ScreenRecorder>, std::string> ScreenRecorder::new_recorder(
    const VideoEncoderFactory& open_encoder, const std::filesystem::path& path,
    const RecordingCrop& crop, StampClock clock) {
    RETURN_IF_ERROR(check_crop(crop));
    auto encoder = EncoderThread::start(open_encoder, path, recording_encoder_settings(crop));
    RETURN_IF_ERROR(encoder);
    // The constructor is private, so std::make_unique could not reach it.
    return std::unique_ptr<ScreenRecorder>(
        new ScreenRecorder(std::move(*encoder), crop, std::move(clock)));
}

Result<void, std::string> ScreenRecorder::on_frame_arrived(const GrabbedFrame& frame) {
    std::lock_guard lock(mutex_);
    // Answered as success, because an error would end the capture and a frame may still be on its
    // way when the stop comes.
    if (!encoder_ || stopped_at_) {
        return {};
    }
    // Tested before any state changes, so a frame of the wrong size neither sets the time origin
    // nor becomes the thumbnail.
    if (frame.width != crop_.width || frame.height != crop_.height) {
        return unexpected(fmt::format("a frame of {}x{} arrived for a crop of {}x{}", frame.width,
                                      frame.height, crop_.width, crop_.height));
    }
    // Stamps count from the first frame: a stamp since boot would put hours of nothing before
    // the first picture.
    if (!first_stamp_) {
        first_stamp_ = frame.stamp;
    }
    int64_t stamp = frame.stamp - *first_stamp_;
    // A stamp that does not advance is moved one unit past the last one sent: after 500, a frame
    // at 500 or 480 goes out as 501.
    if (last_sent_stamp_ && stamp <= *last_sent_stamp_) {
        stamp = *last_sent_stamp_ + 1;
    }
    const std::span<const uint8_t> rgba(frame.rgba, size_t{frame.width} * frame.height * 4);
    // Kept before the offer, so the thumbnail exists even when the encoder drops this frame. Alpha
    // is overwritten in the copy alone; the encoder gets the grabbed bytes.
    if (!first_frame_) {
        CapturedFrame first{{rgba.begin(), rgba.end()}, frame.width, frame.height};
        for (size_t alpha = 3; alpha < first.rgba.size(); alpha += 4) {
            first.rgba[alpha] = 255;
        }
        first_frame_ = std::move(first);
    }
    auto handed_over = encoder_->offer(rgba, stamp);
    RETURN_IF_ERROR(handed_over);
    // A dropped frame leaves last_sent_stamp_ alone, so the next one is compared with what the
    // encoder really took.
    if (*handed_over) {
        ++frame_count_;
        last_sent_stamp_ = stamp;
    } else {
        ++dropped_;
    }
    return {};
}

void ScreenRecorder::stop_taking_frames() {
    std::lock_guard lock(mutex_);
    if (!stopped_at_) {
        stopped_at_ = clock_();
    }
}

std::unique_ptr<EncoderThread> ScreenRecorder::take_encoder() {
    std::lock_guard lock(mutex_);
    return std::move(encoder_);
}

Result<FinishedRecording, std::string> ScreenRecorder::finish_recording() {
    std::unique_ptr<EncoderThread> encoder;
    std::optional<int64_t> stop_stamp;
    uint64_t count = 0;
    {
        std::lock_guard lock(mutex_);
        encoder = std::move(encoder_);
        count = frame_count_;
        // A count above zero means that first_stamp_ and last_sent_stamp_ are both set, which the
        // dereferences below rely on.
        if (encoder && count > 0) {
            // At least a frame after the last one, so the stamps keep increasing.
            const int64_t stopped_at = stopped_at_ ? *stopped_at_ : clock_();
            // With the last frame at 1,000,000 and the stop at 1,100,000, the closing stamp is
            // 1,333,334.
            stop_stamp = std::max(stopped_at - *first_stamp_, *last_sent_stamp_ + kFrameInterval);
        }
    }
    // Reached by a second finish or one after abandon; a frame error from an earlier finish is not
    // reported again.
    if (!encoder) {
        return FinishedRecording{count, std::nullopt};
    }
    // The encoder drains and finishes outside the lock: a late frame is ignored at once.
    auto ended = encoder->finish(stop_stamp);
    RETURN_IF_ERROR(ended);
    return FinishedRecording{count, std::move(ended->frame_error)};
}

// The encoder is destroyed after take_encoder has released the mutex, so frames and counts are not
// held up meanwhile.
void ScreenRecorder::abandon() {
    // The encoder's thread is stopped and the encoder released, its file left without a trailer.
    take_encoder().reset();
}

uint64_t ScreenRecorder::frame_count() const {
    std::lock_guard lock(mutex_);
    return frame_count_;
}

uint64_t ScreenRecorder::dropped_frames() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

std::optional<CapturedFrame> ScreenRecorder::first_frame() const {
    std::lock_guard lock(mutex_);
    return first_frame_;
}

}  // namespace kestrova
