#pragma once
// The recording's encoder on a thread of its own ("kestrova-enc"), fed through a ring of three
// preallocated frame slots. Handing a frame over copies it into a free slot and never waits for
// the encoder: when all three are taken (one being encoded, two waiting), the frame is dropped.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/video_encoder.h"
#include "system/result.h"

namespace kestrova {

// An encoding whose file was completed. After a frame that failed, the file holds the frames
// before it.
struct EncodingEnd {
    std::optional<std::string> frame_error;  // the first frame's failure, if one failed
};

struct HandOffCounters {
    uint64_t handed_over = 0;
    uint64_t dropped = 0;
};

class EncoderThread {
  public:
    static constexpr size_t kSlots = 3;

    // Starts the thread, which opens the encoder (so that the encoder's own threads take this
    // thread's name); returns once it is open, or with the error that kept it from opening.
    static Result<std::unique_ptr<EncoderThread>, std::string> start(
        const VideoEncoderFactory& open_encoder, const std::filesystem::path& path,
        const VideoEncoderSettings& settings);

    // Without finish(), the thread is stopped and the encoder released unfinished.
    ~EncoderThread();
    EncoderThread(const EncoderThread&) = delete;
    EncoderThread& operator=(const EncoderThread&) = delete;

    // Copies a frame of exactly width × height × 4 bytes with its stamp into a free slot: true
    // when it was handed over, false when every slot was taken and it was dropped. Once an
    // encoding has failed, its error is answered instead. Called from one thread.
    Result<bool, std::string> offer(std::span<const uint8_t> rgba, int64_t stamp);

    // Lets the encoder take every frame handed over, then finishes it (see
    // VideoEncoder::finish) and joins the thread; also after a failed frame, so that the file
    // keeps the frames before it. The error: the file could not be completed. Call once.
    Result<EncodingEnd, std::string> finish(std::optional<int64_t> last_frame_again_at);

    HandOffCounters counters() const;

  private:
    struct Slot {
        std::vector<uint8_t> rgba;
        int64_t stamp = 0;
    };
    enum class Phase { Opening, Running, Finishing, Ended };

    explicit EncoderThread(const VideoEncoderSettings& settings);
    void run(const VideoEncoderFactory& open_encoder, const std::filesystem::path& path,
             const VideoEncoderSettings& settings);
    void encode_until_finish(VideoEncoder& encoder);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::array<Slot, kSlots> slots_;
    std::vector<size_t> free_slots_;  // slots nobody writes, waits on or encodes
    std::deque<size_t> waiting_;      // filled slots in the order they were handed over
    Phase phase_ = Phase::Opening;
    bool abandon_ = false;  // the owner went away without finishing
    std::optional<int64_t> last_frame_again_at_;
    std::optional<std::string> error_;         // the first frame the encoder failed on
    std::optional<std::string> finish_error_;  // why the file could not be completed
    HandOffCounters counters_;
    size_t frame_bytes_ = 0;
    std::thread thread_;
};

}  // namespace kestrova
