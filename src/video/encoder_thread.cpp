/*
 * Runs a video encoder on its own thread and feeds it copied frames through a fixed set of slots.
 * A slot's index moves from the free list to the caller's copy, then to the waiting queue, the
 * encoder and back to the free list; while it is copied or encoded it is in neither container, so
 * its pixels need no lock. One mutex guards the lists, the phase, the errors and the counters, and
 * one condition variable carries every change. A successful start comes first, then offers, then
 * at most one finish.
 */
#include "video/encoder_thread.h"

#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "system/named_thread.h"

namespace kestrova {

// Widening the width to size_t first keeps the product out of 32-bit arithmetic; 1920 × 1080 gives
// 8,294,400 bytes for each slot.
EncoderThread::EncoderThread(const VideoEncoderSettings& settings)
    : frame_bytes_(size_t{settings.width} * settings.height * 4) {
    for (size_t index = 0; index < kSlots; ++index) {
        slots_[index].rgba.resize(frame_bytes_);
        free_slots_.push_back(index);
    }
}

Result<std::unique_ptr<EncoderThread>, std::string> EncoderThread::start(
    const VideoEncoderFactory& open_encoder, const std::filesystem::path& path,
    const VideoEncoderSettings& settings) {
    std::unique_ptr<EncoderThread> self(new EncoderThread(settings));
    EncoderThread* const raw = self.get();
    auto thread = start_named_thread("kestrova-enc", [raw, open_encoder, path, settings] {
        raw->run(open_encoder, path, settings);
    });
    RETURN_IF_ERROR(thread);
    self->thread_ = std::move(*thread);
    std::unique_lock lock(self->mutex_);
    // The predicate also covers an encoder that opened or failed before this wait began, when its
    // notification would have been missed.
    self->changed_.wait(lock, [&] { return self->phase_ != Phase::Opening; });
    if (self->phase_ == Phase::Ended) {
        std::string error = *self->error_;
        lock.unlock();
        return unexpected(std::move(error));
    }
    lock.unlock();
    return self;
}

// After finish() the thread is already joined and nothing is left to do. Otherwise a frame being
// encoded is completed first, while those still waiting are discarded.
EncoderThread::~EncoderThread() {
    if (!thread_.joinable()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        abandon_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void EncoderThread::run(const VideoEncoderFactory& open_encoder, const std::filesystem::path& path,
                        const VideoEncoderSettings& settings) {
    auto opened = open_encoder(path, settings);
    if (!opened) {
        std::lock_guard lock(mutex_);
        error_ = std::move(opened).error();
        phase_ = Phase::Ended;
        changed_.notify_all();
        return;
    }
    // Owned by this thread's stack, so the encoder is destroyed here, before a join of the thread
    // can return.
    const std::unique_ptr<VideoEncoder> encoder = std::move(*opened);
    {
        std::lock_guard lock(mutex_);
        phase_ = Phase::Running;
    }
    changed_.notify_all();
    encode_until_finish(*encoder);
}

void EncoderThread::encode_until_finish(VideoEncoder& encoder) {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock,
                      [&] { return abandon_ || !waiting_.empty() || phase_ == Phase::Finishing; });
        if (abandon_) {
            return;
        }
        // Waiting frames come before the finishing phase: with two queued when finish() is called,
        // both are taken before the file is closed.
        if (!waiting_.empty()) {
            const size_t index = waiting_.front();
            waiting_.pop_front();
            // After a failure the frames still waiting are let go: the capture is ending.
            if (!error_) {
                // Encoding runs unlocked so that offer() can fill or drop frames meanwhile.
                lock.unlock();
                auto encoded = encoder.encode(slots_[index].rgba.data(), slots_[index].stamp);
                lock.lock();
                if (!encoded && !error_) {
                    error_ = std::move(encoded).error();
                }
            }
            free_slots_.push_back(index);
            continue;
        }
        const std::optional<int64_t> again_at = last_frame_again_at_;
        lock.unlock();
        // Even after a failed frame: the file keeps the frames encoded before it.
        auto finished = encoder.finish(again_at);
        lock.lock();
        if (!finished) {
            // Kept apart from error_, because a failed frame can still leave a completed file.
            finish_error_ = std::move(finished).error();
        }
        phase_ = Phase::Ended;
        return;
    }
}

Result<bool, std::string> EncoderThread::offer(std::span<const uint8_t> rgba, int64_t stamp) {
    if (rgba.size() != frame_bytes_) {
        return unexpected(
            fmt::format("a frame of {} bytes where {} were expected", rgba.size(), frame_bytes_));
    }
    size_t index = 0;
    {
        std::lock_guard lock(mutex_);
        if (error_) {
            return unexpected(*error_);
        }
        if (phase_ != Phase::Running) {
            return unexpected(std::string("the encoder has been finished"));
        }
        // With one slot being encoded and two waiting, a further frame is counted as dropped and
        // answered with false, not an error.
        if (free_slots_.empty()) {
            ++counters_.dropped;
            return false;
        }
        index = free_slots_.back();
        free_slots_.pop_back();
    }
    // Only this thread writes a slot taken off the free list: the copy needs no lock.
    std::memcpy(slots_[index].rgba.data(), rgba.data(), frame_bytes_);
    slots_[index].stamp = stamp;
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(index);
        // Counts frames queued, including any let go later because an earlier one failed.
        ++counters_.handed_over;
    }
    changed_.notify_all();
    return true;
}

Result<EncodingEnd, std::string> EncoderThread::finish(std::optional<int64_t> last_frame_again_at) {
    {
        std::lock_guard lock(mutex_);
        last_frame_again_at_ = last_frame_again_at;
        phase_ = Phase::Finishing;
    }
    changed_.notify_all();
    // Joined without holding the mutex, which the encoder thread needs to drain the queue and end.
    thread_.join();
    std::lock_guard lock(mutex_);
    if (finish_error_) {
        return unexpected(*finish_error_);
    }
    return EncodingEnd{error_};
}

HandOffCounters EncoderThread::counters() const {
    std::lock_guard lock(mutex_);
    return counters_;
}

}  // namespace kestrova
