#pragma once
// The frames of a screen recording: a rectangle of the screen grabbed at 30 frames a second on
// a capture thread of the source's own, each frame handed to the recorder on that thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "system/result.h"
#include "values/geometry.h"

namespace kestrova {

// One grab: the rectangle's pixels as RGBA, rows top-down without gaps, alpha 255, the pointer
// blended in; the bytes are the source's and valid only during the handler's call.
struct GrabbedFrame {
    const uint8_t* rgba = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    int64_t stamp = 0;  // the moment of the grab on CLOCK_MONOTONIC, in units of 100 ns
};

// Called on the capture thread for each frame; an error ends the capture.
using FrameHandler = std::function<Result<void, std::string>(const GrabbedFrame&)>;

// Told on the capture thread, with the grab's text, when a grab fails and so ends the capture;
// the handler's own errors are not told here.
using GrabFailureHandler = std::function<void(const std::string& error)>;

struct GrabCounters {
    uint64_t grabbed = 0;
    uint64_t missed = 0;  // grab deadlines that had passed before the thread got to them
};

// A prepared capture. Destroying it stops and joins its thread.
class FrameCapture {
  public:
    virtual ~FrameCapture() = default;

    // Starts the capture thread: a grab on every 1/30 s deadline, each frame handed to
    // `handler`, until stop() or until a grab or the handler fails; a failed grab is told to
    // `on_grab_failure` (when set) before the thread ends. Call once.
    virtual Result<void, std::string> begin(FrameHandler handler,
                                            GrabFailureHandler on_grab_failure) = 0;

    // Tells the capture thread to end and waits for it. Answers the error that ended the
    // capture, if one did; success otherwise, and for every later call.
    virtual Result<void, std::string> stop() = 0;

    virtual GrabCounters counters() const = 0;
};

class FrameSource {
  public:
    virtual ~FrameSource() = default;

    // Sets up a capture of `area` (screen pixels): connects and grabs it once, so that a
    // screen that cannot be read refuses here, before anything else is opened.
    virtual Result<std::unique_ptr<FrameCapture>, std::string> prepare(
        const PhysicalRect& area) = 0;
};

}  // namespace kestrova
