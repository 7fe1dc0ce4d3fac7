// The X11 frame source on an X server of the test's own: what it grabs, how often, with the
// pointer, and how it fails.

#include "platform/x11/frame_source.h"

#include <pthread.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "failing_grabber.h"
#include "integration/capture/private_x_server.h"
#include "platform/x11/screen_grab.h"
#include "quadrant_window.h"

namespace kestrova {
namespace {

using test::PrivateXServer;
using test::QuadrantWindow;
using test::Rgb;

// What the capture thread handed over: every stamp, the latest frame and the thread's name.
struct Received {
    // Guards all the other members: the handlers write them on the capture thread while the test
    // reads them on its own.
    std::mutex mutex;
    std::vector<int64_t> stamps;
    std::vector<uint8_t> latest;
    std::string thread_name;

    // The function returned points back to this object, which therefore has to outlive the running
    // capture.
    FrameHandler handler() {
        return [this](const GrabbedFrame& frame) -> Result<void, std::string> {
            std::lock_guard lock(mutex);
            stamps.push_back(frame.stamp);
            // Takes the rows as packed without padding: 320 × 240 pixels are 307200 bytes. The
            // copy keeps the pixels for the test after the handler has returned.
            latest.assign(frame.rgba, frame.rgba + size_t{frame.width} * frame.height * 4);
            // Linux thread names have at most 15 characters and a closing zero. "kestrova-grab"
            // has 13 and comes back whole.
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            thread_name = name;
            return {};
        };
    }
    std::vector<std::string> grab_failures;

    // Kept apart from the frames, so that a test can tell a failure reported while capturing from
    // one that only the stop returns.
    GrabFailureHandler grab_failure() {
        return [this](const std::string& error) {
            std::lock_guard lock(mutex);
            grab_failures.push_back(error);
        };
    }
    // Sleeps before it takes the lock, as holding it would block the handler and no new frame
    // could come in. Returns a copy that later frames do not change, empty if none has arrived.
    std::vector<uint8_t> latest_after(std::chrono::milliseconds wait) {
        std::this_thread::sleep_for(wait);
        std::lock_guard lock(mutex);
        return latest;
    }
};

// Leaves out alpha, which the tests check on its own. The buffer must hold the point.
Rgb pixel(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t x, uint32_t y) {
    const uint8_t* p = &rgba[(size_t{y} * width + x) * 4];
    return {p[0], p[1], p[2]};
}

bool same(Rgb a, Rgb b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

struct FrameSourceFixture : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(server.started());
        window.move_pointer(630, 470);  // off the recorded area
    }
    // Declared before the window and the source, which connect to it and are destroyed before it.
    PrivateXServer server{"640x480x24"};
    QuadrantWindow window{server.display_name(), 40, 30, 320, 240};
    std::unique_ptr<FrameSource> source = make_x11_frame_source({server.display_name(), nullptr});
};

TEST_F(FrameSourceFixture, GrabsThePaintedAreaThirtyTimesASecondOnItsOwnThread) {
    // The area, given as position and size on the screen, is exactly the window's, so a pixel of
    // the frame has the same coordinates in the window.
    auto capture = source->prepare({{40, 30}, {320, 240}});
    ASSERT_TRUE(capture) << capture.error();
    Received received;
    ASSERT_TRUE((*capture)->begin(received.handler(), received.grab_failure()));
    const std::vector<uint8_t> frame = received.latest_after(std::chrono::milliseconds(1000));
    ASSERT_TRUE((*capture)->stop());

    std::lock_guard lock(received.mutex);
    EXPECT_EQ(received.thread_name, "kestrova-grab");
    const GrabCounters counters = (*capture)->counters();
    // Read after the stop, when neither the counter nor the list of stamps changes any more.
    EXPECT_EQ(counters.grabbed, received.stamps.size());
    // One second at 30 a second, with two to spare either way. Missed grabs are added in, so a
    // slow machine changes how the sum is split and not the sum itself.
    EXPECT_GE(counters.grabbed + counters.missed, 28u);
    EXPECT_LE(counters.grabbed + counters.missed, 32u);
    for (size_t i = 1; i < received.stamps.size(); ++i) {
        EXPECT_GT(received.stamps[i], received.stamps[i - 1]);
    }
    ASSERT_EQ(frame.size(), 320u * 240 * 4);
    for (uint32_t y = 0; y < 240; ++y) {
        for (uint32_t x = 0; x < 320; ++x) {
            const Rgb expected = window.colour_at(x, y);
            ASSERT_TRUE(same(pixel(frame, 320, x, y), expected)) << x << "," << y;
            ASSERT_EQ(frame[(size_t{y} * 320 + x) * 4 + 3], 255);
        }
    }
}

TEST_F(FrameSourceFixture, BlendsInThePointerOnlyWhileItIsOverTheArea) {
    auto capture = source->prepare({{40, 30}, {320, 240}});
    ASSERT_TRUE(capture) << capture.error();
    Received received;
    ASSERT_TRUE((*capture)->begin(received.handler(), received.grab_failure()));
    // Counts exact matches, which works because the quadrants do not use the pointer's colour:
    // with the pointer away the count below is 0.
    const auto pointer_pixels = [](const std::vector<uint8_t>& frame) {
        size_t count = 0;
        for (uint32_t y = 0; y < 240; ++y) {
            for (uint32_t x = 0; x < 320; ++x) {
                count += same(pixel(frame, 320, x, y), test::kPointerColour);
            }
        }
        return count;
    };

    window.move_pointer(140, 90);  // (100, 60) in the area, in the red quadrant
    // About six grabs fit into 200 ms, so the latest frame was taken after the pointer had moved.
    const auto inside = received.latest_after(std::chrono::milliseconds(200));
    EXPECT_EQ(pointer_pixels(inside), size_t{test::kPointerSize} * test::kPointerSize);
    EXPECT_TRUE(same(pixel(inside, 320, 100, 60), test::kPointerColour));
    // The pointer covers 16 pixels each way from (100, 60), so (115, 75) is its last one and (116,
    // 76) shows the window again.
    EXPECT_TRUE(same(pixel(inside, 320, 115, 75), test::kPointerColour));
    EXPECT_TRUE(same(pixel(inside, 320, 116, 76), Rgb{255, 0, 0}));

    window.move_pointer(352, 262);  // partly over the area's bottom-right corner
    const auto corner = received.latest_after(std::chrono::milliseconds(200));
    // The pointer starts at (352 - 40, 262 - 30) = (312, 232) in the area, which leaves 320 - 312
    // = 8 columns and 240 - 232 = 8 rows of it inside.
    EXPECT_EQ(pointer_pixels(corner), 8u * 8);

    window.move_pointer(630, 470);
    const auto outside = received.latest_after(std::chrono::milliseconds(200));
    EXPECT_EQ(pointer_pixels(outside), 0u);
    EXPECT_TRUE((*capture)->stop());
}

TEST_F(FrameSourceFixture, AnAreaPartlyOffTheScreenReadsBlackThere) {
    // On the 640 × 480 screen only the first 40 columns and 40 rows of this area exist.
    auto capture = source->prepare({{600, 440}, {80, 80}});
    ASSERT_TRUE(capture) << capture.error();
    Received received;
    ASSERT_TRUE((*capture)->begin(received.handler(), received.grab_failure()));
    const auto frame = received.latest_after(std::chrono::milliseconds(150));
    ASSERT_TRUE((*capture)->stop());
    ASSERT_EQ(frame.size(), 80u * 80 * 4);
    // Column 40 is x = 640, the first one past the screen's right edge. The parked pointer begins
    // at (30, 30) in this area and touches neither point checked.
    EXPECT_TRUE(same(pixel(frame, 80, 40, 10), Rgb{0, 0, 0}));
    EXPECT_TRUE(same(pixel(frame, 80, 79, 79), Rgb{0, 0, 0}));
    // Pixels off the screen are opaque black, not transparent.
    EXPECT_EQ(frame[(size_t{79} * 80 + 79) * 4 + 3], 255);
}

TEST(X11FrameSource, ADisplayThatCannotBeOpenedRefusesThePreparation) {
    const auto source = make_x11_frame_source({":65000", nullptr});
    // The display is reached during the preparation, so the error comes back here and there is no
    // capture to begin or stop.
    auto capture = source->prepare({{0, 0}, {64, 64}});
    ASSERT_FALSE(capture);
    EXPECT_EQ(capture.error(), "XOpenDisplay failed for display :65000");
}

TEST_F(FrameSourceFixture, AFailureEndsTheCaptureAndTheStopTellsItAndOnlyAGrabsIsToldAtOnce) {
    struct Case {
        const char* name;
        bool grab_fails;  // else the handler refuses its fourth frame
        const char* error;
    };
    const Case cases[] = {
        {"a grab", true, "XShmGetImage failed with X error 8"},
        {"the handler", false, "the handler refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second member makes the grabber. It wraps the real one only in the first case; in
        // the other case grabbing works and the handler alone ends the capture.
        const auto failing = make_x11_frame_source(
            {server.display_name(), [this, &c]() -> std::unique_ptr<ScreenGrabber> {
                 auto real = make_x11_screen_grabber(server.display_name());
                 if (!c.grab_fails) {
                     return real;
                 }
                 // The sixth grab fails: one is used up in prepare() and four reach the handler,
                 // as many as in the other case.
                 return std::make_unique<test::FailingGrabber>(std::move(real), 6);
             }});
        auto capture = failing->prepare({{40, 30}, {320, 240}});
        ASSERT_TRUE(capture) << capture.error();
        Received received;
        FrameHandler handler = received.handler();
        // Records the frame first and then counts, so the refused fourth frame is among the
        // stamps. The inner handler has let go of the mutex when it returns; it is not recursive,
        // so locking it again any earlier would hang.
        FrameHandler refusing = [&](const GrabbedFrame& frame) -> Result<void, std::string> {
            RETURN_IF_ERROR(handler(frame));
            std::lock_guard lock(received.mutex);
            if (received.stamps.size() == 4) {
                return unexpected(std::string("the handler refused"));
            }
            return {};
        };
        ASSERT_TRUE((*capture)->begin(c.grab_fails ? handler : refusing, received.grab_failure()));
        // The failure comes within about 200 ms. The rest of the wait would show frames that still
        // arrived after it.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        {
            std::lock_guard lock(received.mutex);
            EXPECT_EQ(received.stamps.size(), 4u);  // the grab in prepare() was the first
            // A failed grab is told on the capture thread as it ends, before anything stops it.
            EXPECT_EQ(received.grab_failures, c.grab_fails ? std::vector<std::string>{c.error}
                                                           : std::vector<std::string>{});
        }
        auto stopped = (*capture)->stop();
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error(), c.error);
        // The error is handed out once; a further stop finds nothing left to report.
        EXPECT_TRUE((*capture)->stop());
    }
}

}  // namespace
}  // namespace kestrova
