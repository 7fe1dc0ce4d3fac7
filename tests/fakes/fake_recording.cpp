/*
 * Plays both ends of a recording on the caller's own threads. prepare() makes a state shared by
 * the source and the capture it returns: begin() puts the handlers there, push() and fail_grab()
 * call them, and a stop or the first error ends the capture. Encoders write into one shared log,
 * whose mutex and condition variable let a test hold them back or wait for their frames.
 */
#include "fakes/fake_recording.h"

#include <chrono>
#include <fstream>
#include <thread>

namespace kestrova::test {

TestPicture TestPicture::filled(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b,
                                uint8_t a) {
    // Widening the width first keeps the product out of 32-bit arithmetic: 40000 × 40000 × 4 would
    // wrap there.
    TestPicture picture{std::vector<uint8_t>(size_t{width} * height * 4), width, height};
    picture.fill_rows(0, r, g, b, a);
    return picture;
}

void TestPicture::fill_rows(uint32_t first_row, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    // In a picture 4 pixels wide, first_row 2 starts at byte 32; a row at or past the height
    // paints nothing.
    for (size_t i = size_t{first_row} * width * 4; i < rgba.size(); i += 4) {
        rgba[i] = r;
        rgba[i + 1] = g;
        rgba[i + 2] = b;
        rgba[i + 3] = a;
    }
}

namespace {

class FakeFrameCapture : public FrameCapture {
  public:
    FakeFrameCapture(std::shared_ptr<FakeCaptureState> state, std::optional<std::string> failure)
        : state_(std::move(state)), begin_failure_(std::move(failure)) {}

    Result<void, std::string> begin(FrameHandler handler,
                                    GrabFailureHandler on_grab_failure) override {
        // Failing here leaves `begun` false and the handlers unset, so push() and fail_grab()
        // still find no running capture.
        if (begin_failure_) {
            return unexpected(*begin_failure_);
        }
        const std::lock_guard lock(state_->mutex);
        state_->handler = std::move(handler);
        state_->on_grab_failure = std::move(on_grab_failure);
        state_->begun = true;
        return {};
    }

    Result<void, std::string> stop() override {
        bool stuck = false;
        {
            const std::lock_guard lock(state_->mutex);
            // Copied so that the endless sleep below doesn't hold the mutex; clearing `stuck`
            // later doesn't free a stop() already waiting.
            stuck = state_->stuck;
        }
        while (stuck) {
            std::this_thread::sleep_for(std::chrono::hours(1));
        }
        const std::lock_guard lock(state_->mutex);
        // The error that ended the capture is reported by the first stop() alone; later ones
        // succeed.
        const bool first = !state_->stopped;
        state_->stopped = true;
        if (first && state_->ended_with) {
            return unexpected(*state_->ended_with);
        }
        return {};
    }

    GrabCounters counters() const override {
        const std::lock_guard lock(state_->mutex);
        return state_->counters;
    }

  private:
    std::shared_ptr<FakeCaptureState> state_;
    std::optional<std::string> begin_failure_;
};

class FakeVideoEncoder : public VideoEncoder {
  public:
    explicit FakeVideoEncoder(std::shared_ptr<FakeEncoderLog> log) : log_(std::move(log)) {}

    Result<void, std::string> encode(const uint8_t* rgba, int64_t stamp) override {
        std::unique_lock lock(log_->mutex);
        // Waiting gives up the mutex, so release() can get in while a frame is held.
        log_->changed.wait(lock, [&] { return !log_->held; });
        // A failed frame isn't stored, so the count stays put: with fail_frame 2, frames 0 and 1
        // pass and each later call fails. An unset fail_frame matches no count.
        if (log_->fail_frame == log_->frames.size()) {
            return unexpected(std::string("the fake encoder failed"));
        }
        // The call carries no size, so `rgba` must hold a full picture of the size given when the
        // encoder was opened.
        const size_t bytes = size_t{log_->settings.width} * log_->settings.height * 4;
        log_->frames.emplace_back(rgba, rgba + bytes);
        log_->stamps.push_back(stamp);
        log_->changed.notify_all();
        return {};
    }

    Result<void, std::string> finish(std::optional<int64_t> last_frame_again_at) override {
        std::lock_guard lock(log_->mutex);
        if (log_->finish_failure) {
            return unexpected(*log_->finish_failure);
        }
        log_->finished = true;
        log_->last_frame_again_at = last_frame_again_at;
        return {};
    }

  private:
    std::shared_ptr<FakeEncoderLog> log_;
};

}  // namespace

Result<std::unique_ptr<FrameCapture>, std::string> FakeFrameSource::prepare(
    const PhysicalRect& area) {
    // Runs before prepare_failure is read, so the hook can still set or clear the failure of this
    // very call.
    if (on_prepare) {
        on_prepare();
    }
    prepared.push_back(area);
    if (prepare_failure) {
        return unexpected(*prepare_failure);
    }
    // A fresh state for each capture: push() and fail_grab() now reach this one, while an earlier
    // capture keeps its own. After a failed prepare, `last` still names the previous one.
    last = std::make_shared<FakeCaptureState>();
    return std::unique_ptr<FrameCapture>(std::make_unique<FakeFrameCapture>(last, begin_failure));
}

Result<void, std::string> FakeFrameSource::push(const GrabbedFrame& frame) {
    if (!last) {
        return unexpected(std::string("no capture is running"));
    }
    FrameHandler* handler = nullptr;
    {
        const std::lock_guard lock(last->mutex);
        if (!last->begun || last->stopped || last->ended_with) {
            return unexpected(std::string("no capture is running"));
        }
        // Counted before the handler runs, so a refused frame is included.
        ++last->counters.grabbed;
        handler = &last->handler;
    }
    // Called unlocked, as a capture thread calls it: a refused frame may stop the capture.
    auto handled = (*handler)(frame);
    if (!handled) {
        const std::lock_guard lock(last->mutex);
        // Later pushes are now turned away, and the first stop() returns this error.
        last->ended_with = handled.error();
    }
    return handled;
}

bool FakeFrameSource::fail_grab(const std::string& error) {
    if (!last) {
        return false;
    }
    GrabFailureHandler* told = nullptr;
    {
        const std::lock_guard lock(last->mutex);
        if (!last->begun || last->stopped || last->ended_with) {
            return false;
        }
        // Set before the handler is told, so a handler that calls stop() already gets this error;
        // the lock is dropped first because stop() takes the same mutex.
        last->ended_with = error;
        told = &last->on_grab_failure;
    }
    if (*told) {
        (*told)(error);
    }
    return true;
}

void FakeEncoderLog::hold() {
    std::lock_guard lock(mutex);
    held = true;
}

void FakeEncoderLog::release() {
    {
        std::lock_guard lock(mutex);
        held = false;
    }
    // Held encoders and wait_for_frames() share this condition variable, so all are woken and each
    // checks its own condition.
    changed.notify_all();
}

void FakeEncoderLog::wait_for_frames(size_t count) {
    std::unique_lock lock(mutex);
    // There is no time limit: with fewer than `count` frames this blocks for good.
    changed.wait(lock, [&] { return frames.size() >= count; });
}

VideoEncoderFactory fake_video_encoder_factory(std::shared_ptr<FakeEncoderLog> log) {
    return [log](const std::filesystem::path& path, const VideoEncoderSettings& settings)
               -> Result<std::unique_ptr<VideoEncoder>, std::string> {
        std::lock_guard lock(log->mutex);
        if (log->open_failure) {
            return unexpected(*log->open_failure);
        }
        // Counts successful openings only. Path and settings are replaced each time, while frames
        // and stamps from earlier encoders stay in the log.
        ++log->opened;
        log->path = path;
        log->settings = settings;
        // The temporary stream creates or empties the file and closes it at once.
        std::ofstream{path};
        return std::unique_ptr<VideoEncoder>(std::make_unique<FakeVideoEncoder>(log));
    };
}

}  // namespace kestrova::test
