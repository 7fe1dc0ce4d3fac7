/*
 * Records a rectangle of the X root window at a fixed rate and hands each picture, with the
 * pointer drawn in, to a callback. Preparing a capture already does one trial grab and opens the
 * pointer's connection, so those failures show before a thread exists. Once begun, the grab thread
 * loops through clear, grab, blend, handler and a wait for the next deadline. Only the stop flag,
 * the final error and the two counters are shared with other threads; the frame buffer and both X
 * readers belong to the loop. An error ends the loop and is kept until the capture is stopped.
 */
#include "platform/x11/frame_source.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/x11/screen_grab.h"
#include "platform/x11/x_error_trap.h"
#include "system/monotonic_clock.h"
#include "system/named_thread.h"

namespace kestrova {
namespace {

// libstdc++'s steady clock is CLOCK_MONOTONIC, and so are the waits on it.
using Clock = std::chrono::steady_clock;
constexpr int64_t kFramesASecond = 30;

// The n-th grab's deadline, counted from the first grab so that rounding never adds up.
Clock::time_point grab_deadline(Clock::time_point first, uint64_t n) {
    // Multiplying before dividing keeps the error under a nanosecond for any n: frame 1 is due at
    // 33,333,333 ns and frame 3 at exactly 100,000,000 ns.
    return first +
           std::chrono::nanoseconds(static_cast<int64_t>(n) * 1'000'000'000 / kFramesASecond);
}

// The first deadline after `now`.
uint64_t next_deadline_after(Clock::time_point first, Clock::time_point now) {
    const int64_t elapsed = std::chrono::nanoseconds(now - first).count();
    // The division rounds down to the deadline already reached. At 70 ms, 2.1 becomes 2, so the
    // result is 3, due at 100 ms.
    return static_cast<uint64_t>(elapsed * kFramesASecond / 1'000'000'000) + 1;
}

// Blends the pointer's image, premultiplied ARGB in the low 32 bits of each unsigned long, over
// the frame of `area` where the two overlap.
void blend_pointer(const XFixesCursorImage& pointer, const PhysicalRect& area, uint8_t* rgba) {
    // The reported position is that of the hotspot, so its offset comes off to find the image's
    // corner, relative to the frame. The result is negative when the image starts left of the
    // area.
    const int64_t left = int64_t{pointer.x} - pointer.xhot - area.origin.x;
    const int64_t top = int64_t{pointer.y} - pointer.yhot - area.origin.y;
    const int64_t width = area.size.width;
    const int64_t height = area.size.height;
    // Clips to the frame: with top = -3 the loop starts at image row 3, which lands on frame row
    // 0. Without an overlap it does not run at all.
    for (int64_t row = std::max<int64_t>(0, -top); row < pointer.height && top + row < height;
         ++row) {
        for (int64_t column = std::max<int64_t>(0, -left);
             column < pointer.width && left + column < width; ++column) {
            const auto argb = static_cast<uint32_t>(pointer.pixels[row * pointer.width + column]);
            const uint32_t alpha = argb >> 24;
            if (alpha == 0) {
                continue;
            }
            uint8_t* pixel = rgba + ((top + row) * width + left + column) * 4;
            const uint32_t keep = 255 - alpha;
            for (int channel = 0; channel < 3; ++channel) {
                // Shifts of 16, 8 and 0 pick red, green and blue in the frame's byte order; the
                // fourth byte is left as it was.
                const uint32_t source = (argb >> (16 - 8 * channel)) & 0xFF;
                // The source already carries its alpha, so only the background is scaled, and 127
                // rounds to nearest. Source 128 at alpha 128 over 100 gives 128 + 50 = 178. The
                // clamp matters only when a colour exceeds its alpha, which would otherwise wrap.
                pixel[channel] = static_cast<uint8_t>(
                    std::min<uint32_t>(255, source + (pixel[channel] * keep + 127) / 255));
            }
        }
    }
}

// The pointer's image and position, read on a connection of its own.
class PointerReader {
  public:
    // Nothing when the server has no XFixes: the recording then goes on without the pointer.
    static Result<std::unique_ptr<PointerReader>, std::string> open(
        const std::optional<std::string>& display_name) {
        Display* display = XOpenDisplay(display_name ? display_name->c_str() : nullptr);
        if (!display) {
            return unexpected(fmt::format("XOpenDisplay failed for display {}",
                                          display_name.value_or(XDisplayName(nullptr))));
        }
        int event_base = 0;
        int error_base = 0;
        int major = 5;
        int minor = 0;
        if (!XFixesQueryExtension(display, &event_base, &error_base) ||
            !XFixesQueryVersion(display, &major, &minor)) {
            XCloseDisplay(display);
            // A null pointer inside a successful result, which grab_frame() tests for; only a
            // failed connection counts as an error.
            return std::unique_ptr<PointerReader>();
        }
        return std::unique_ptr<PointerReader>(new PointerReader(display));
    }

    ~PointerReader() { XCloseDisplay(display_); }
    PointerReader(const PointerReader&) = delete;
    PointerReader& operator=(const PointerReader&) = delete;

    void blend_into(const PhysicalRect& area, uint8_t* rgba) {
        XFixesCursorImage* pointer = nullptr;
        {
            XErrorTrap trap(display_);
            pointer = XFixesGetCursorImage(display_);
            // A pointer that cannot be read this once is left out of this frame.
            if (trap.sync_error() != 0 && pointer) {
                XFree(pointer);
                pointer = nullptr;
            }
        }
        if (pointer) {
            blend_pointer(*pointer, area, rgba);
            // The pixels share one allocation with the struct, so this frees both.
            XFree(pointer);
        }
    }

  private:
    explicit PointerReader(Display* display) : display_(display) {}
    Display* display_;
};

class X11FrameCapture final : public FrameCapture {
  public:
    X11FrameCapture(const PhysicalRect& area, std::unique_ptr<ScreenGrabber> grabber,
                    std::unique_ptr<PointerReader> pointer, std::vector<uint8_t> frame)
        : area_(area),
          grabber_(std::move(grabber)),
          pointer_(std::move(pointer)),
          frame_(std::move(frame)) {}

    ~X11FrameCapture() override {
        (void)stop();  // nobody is left to hear how the capture ended
    }

    Result<void, std::string> begin(FrameHandler handler,
                                    GrabFailureHandler on_grab_failure) override {
        // Stays true after the loop has ended on an error, until stop() joins the thread.
        if (thread_.joinable()) {
            return unexpected(std::string("the capture has already begun"));
        }
        // Stored before the thread starts, because run() reads both handlers without the lock.
        handler_ = std::move(handler);
        on_grab_failure_ = std::move(on_grab_failure);
        auto thread = start_named_thread("kestrova-grab", [this] { run(); });
        RETURN_IF_ERROR(thread);
        thread_ = std::move(*thread);
        return {};
    }

    Result<void, std::string> stop() override {
        {
            std::lock_guard lock(mutex_);
            // Set under the lock so that the change cannot fall between the loop's check of the
            // flag and its sleep, which would lose the wake-up.
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) {
            // Waits for a frame in progress, including its handler call. The handlers therefore
            // must not call stop(), as the thread would be joining itself.
            thread_.join();
        }
        std::lock_guard lock(mutex_);
        if (!ended_with_) {
            return {};
        }
        std::string error = std::move(*ended_with_);
        // Cleared so that the error is reported once; a later stop() succeeds.
        ended_with_.reset();
        return unexpected(std::move(error));
    }

    GrabCounters counters() const override { return {grabbed_.load(), missed_.load()}; }

  private:
    void run() {
        const Clock::time_point first = Clock::now();
        uint64_t next = 0;
        for (;;) {
            bool grabbed = false;
            auto handled = grab_frame(grabbed);
            if (!handled) {
                std::string error = std::move(handled).error();
                {
                    std::lock_guard lock(mutex_);
                    ended_with_ = error;
                }
                // A grabber's failure is announced at once, outside the lock; an error returned by
                // the frame handler is only kept for stop().
                if (!grabbed && on_grab_failure_) {
                    on_grab_failure_(error);
                }
                return;
            }
            // Deadlines that passed during this frame are skipped, not caught up.
            ++next;
            // If frame 0 takes 80 ms, next is 1 and due is 3: two deadlines count as missed and
            // the loop waits for 100 ms. After a 10 ms frame both are 1 and nothing is missed.
            const uint64_t due = next_deadline_after(first, Clock::now());
            if (due > next) {
                missed_ += due - next;
                next = due;
            }
            std::unique_lock lock(mutex_);
            // True means stopping, even if the flag was set before the wait began; false means the
            // deadline came. The lock is dropped at the end of each pass, so grabbing runs without
            // it.
            if (wake_.wait_until(lock, grab_deadline(first, next), [&] { return stopping_; })) {
                return;
            }
        }
    }

    // Grabs a frame (`grabbed` tells whether that worked) and hands it to the handler.
    Result<void, std::string> grab_frame(bool& grabbed) {
        // The grabber paints only the part on the screen; the rest must read black.
        std::fill(frame_.begin(), frame_.end(), 0);
        // Taken before the copy, so the time spent grabbing and blending does not shift the
        // frame's stamp.
        const int64_t stamp = monotonic_stamp_now();
        GrabTimings timings;
        RETURN_IF_ERROR(grabber_->grab_into(area_, frame_.data(), timings));
        grabbed = true;
        if (pointer_) {
            pointer_->blend_into(area_, frame_.data());
        }
        ++grabbed_;
        // The handler gets a pointer into the reused buffer, whose contents the next pass
        // overwrites.
        return handler_(GrabbedFrame{frame_.data(), area_.size.width, area_.size.height, stamp});
    }

    const PhysicalRect area_;
    std::unique_ptr<ScreenGrabber> grabber_;
    std::unique_ptr<PointerReader> pointer_;
    std::vector<uint8_t> frame_;
    FrameHandler handler_;
    GrabFailureHandler on_grab_failure_;

    std::mutex mutex_;
    std::condition_variable wake_;
    // Not set back to false, so a capture serves a single recording.
    bool stopping_ = false;
    std::optional<std::string> ended_with_;
    std::atomic<uint64_t> grabbed_{0};
    std::atomic<uint64_t> missed_{0};
    std::thread thread_;
};

class X11FrameSource final : public FrameSource {
  public:
    explicit X11FrameSource(X11FrameSourceOptions options) : options_(std::move(options)) {}

    Result<std::unique_ptr<FrameCapture>, std::string> prepare(const PhysicalRect& area) override {
        std::unique_ptr<ScreenGrabber> grabber =
            options_.make_grabber ? options_.make_grabber()
                                  : make_x11_screen_grabber(options_.display_name);
        // Widening the first factor makes the whole product size_t arithmetic. The buffer is
        // tightly packed at four bytes a pixel and is reused for every frame.
        std::vector<uint8_t> frame(size_t{area.size.width} * area.size.height * 4);
        GrabTimings timings;
        // The trial grab's pixels are discarded, since grab_frame() clears the buffer first.
        RETURN_IF_ERROR(grabber->grab_into(area, frame.data(), timings));
        auto pointer = PointerReader::open(options_.display_name);
        RETURN_IF_ERROR(pointer);
        return std::unique_ptr<FrameCapture>(std::make_unique<X11FrameCapture>(
            area, std::move(grabber), std::move(*pointer), std::move(frame)));
    }

  private:
    X11FrameSourceOptions options_;
};

}  // namespace

std::unique_ptr<FrameSource> make_x11_frame_source(X11FrameSourceOptions options) {
    return std::make_unique<X11FrameSource>(std::move(options));
}

}  // namespace kestrova
