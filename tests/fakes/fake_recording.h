#pragma once
// A frame source whose frames the test pushes by hand on its own thread, and an encoder that
// keeps what it was given (and creates an empty file, so that clean-ups show). The encoder can be
// told to fail and can be held inside a frame, as a slow encoder would be.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/frame_source.h"
#include "platform/video_encoder.h"

namespace kestrova::test {

// A picture of width × height pixels filled with one RGBA colour.
struct TestPicture {
    std::vector<uint8_t> rgba;
    uint32_t width = 0;
    uint32_t height = 0;

    static TestPicture filled(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b,
                              uint8_t a = 255);
    // Paints the rows from `first_row` on in one colour.
    void fill_rows(uint32_t first_row, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255);
    GrabbedFrame frame(int64_t stamp) const { return {rgba.data(), width, height, stamp}; }
};

// Shared by the test's thread, which pushes frames, and the recorder's, which stops the capture.
struct FakeCaptureState {
    mutable std::mutex mutex;
    FrameHandler handler;
    GrabFailureHandler on_grab_failure;
    bool begun = false;
    bool stopped = false;
    // Its thread is stuck for good (in a lost display's error handler): stop() never returns.
    bool stuck = false;
    std::optional<std::string> ended_with;  // the error (handler's or grab's) that ended it
    GrabCounters counters;
};

class FakeFrameSource : public FrameSource {
  public:
    std::optional<std::string> prepare_failure;
    std::function<void()> on_prepare;  // runs first in each prepare, on the preparing thread
    std::optional<std::string> begin_failure;
    std::vector<PhysicalRect> prepared;
    std::shared_ptr<FakeCaptureState> last;  // the capture prepared last

    Result<std::unique_ptr<FrameCapture>, std::string> prepare(const PhysicalRect& area) override;

    // Hands a frame to the running capture's handler, as its thread would, and counts it as
    // grabbed; once the handler has failed (or the capture stopped) nothing is handed over.
    Result<void, std::string> push(const GrabbedFrame& frame);
    // Fails the running capture's next grab with `error`, as its thread would: the capture
    // ends and the grab failure is told. False when no capture is running.
    bool fail_grab(const std::string& error);
};

struct FakeEncoderLog {
    // Set by the test before the encoder opens.
    std::optional<std::string> open_failure;
    std::optional<size_t> fail_frame;  // the index of the frame whose encoding fails
    std::optional<std::string> finish_failure;

    // What the encoder was given; read them once it has finished (or under `mutex`).
    int opened = 0;
    std::filesystem::path path;
    VideoEncoderSettings settings;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<int64_t> stamps;
    bool finished = false;
    std::optional<int64_t> last_frame_again_at;

    // Keeps the encoder inside its next frames until release().
    void hold();
    void release();
    // Waits until `count` frames have been encoded.
    void wait_for_frames(size_t count);

    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
};

VideoEncoderFactory fake_video_encoder_factory(std::shared_ptr<FakeEncoderLog> log);

}  // namespace kestrova::test
