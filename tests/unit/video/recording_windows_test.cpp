// The recording's frame and bar over a fake shell: how they are made (once each, also from
// two threads at once), placed, shown, announced and closed, and what a failure does.
#include "video/recording_windows.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "fakes/fake_shell.h"
#include "handle/app.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "system/log.h"
#include "system/tasks.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using test::FakeShell;

// The size grows with the scale, so the monitor keeps 1920x1080 logical pixels: scale 2 gives
// 3840x2160 physical ones. The origin stays at its default.
CaptureMonitor full_hd(double scale = 1) {
    CaptureMonitor monitor;
    monitor.id = "Primary monitor@0,0";
    monitor.size = {static_cast<uint32_t>(1920 * scale), static_cast<uint32_t>(1080 * scale)};
    monitor.scale_factor = scale;
    monitor.is_primary = true;
    return monitor;
}

const PhysicalRect kSelection{{100, 100}, {400, 300}};
// With a condition that holds whenever it is asked, a showing that fails in these tests owes it to
// a refused window call.
const RecordingWindowsWanted kAlwaysWanted = [] { return true; };

// Matches whole entries, arguments included, so "create video-bar" does not count a call on the
// frame.
size_t count(const std::vector<std::string>& calls, const std::string& call) {
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
}

// Where `call` stands in the list, or the list's end.
size_t position(const std::vector<std::string>& calls, const std::string& call) {
    // A missing call yields the list's size, which is greater than the index of a call that was
    // made; an order check on two calls therefore also needs to know that the later one happened.
    return static_cast<size_t>(std::find(calls.begin(), calls.end(), call) - calls.begin());
}

// The app holds plain pointers to the fake shell and the task runtime, so a test reaches both
// through `app` and reads the results from the shell's call list and from the log file.
class RecordingWindows : public ::testing::Test {
  protected:
    RecordingWindows() {
        app.shell = &shell;
        app.tasks = &tasks;
        log_init(logs.path());
    }
    // The runtime is shut down first, so its jobs end while the log is still open. The log is
    // closed before the members go, its directory among them.
    ~RecordingWindows() override {
        (void)tasks.shut_down();
        log_close_for_tests();
    }

    std::string log_text() { return test::read_file(logs / "kestrova.log"); }

    // Waits until `tasks` wait for the main thread, without running them.
    bool wait_queued(size_t tasks_waiting) {
        // The count must match exactly. It can be reached only after `queue_main_tasks(true)`,
        // which leaves the tasks waiting instead of running them.
        return test::eventually([&] { return shell.queued_main_tasks() == tasks_waiting; });
    }

    // Runs the main thread's queue until `done`, as the event loop would.
    bool drain_main_until(const std::function<bool()>& done) {
        // The queue is run again on every attempt, because finishing one task may let another
        // thread post its next. The test's own thread plays the main thread here.
        return test::eventually([&] {
            shell.run_main_tasks();
            return done();
        });
    }

    // Members are destroyed in reverse order: the app goes before the runtime and the shell it
    // points to, and the log's directory goes last.
    test::TempDir logs;
    FakeShell shell;
    TaskRuntime tasks;
    App app;
};

TEST_F(RecordingWindows, AreMadeHiddenWithTheirOptionsAndTheFrameTakesNoClicks) {
    shell.set_primary_monitor(ShellMonitor{"", {0, 0, 3840, 2160}, {0, 0, 3840, 2160}, 2});
    ASSERT_TRUE(create_recording_overlay_windows(app));
    // The ring is shaped right after the frame is made, before the bar exists. Its 6 is the 3
    // logical pixels times the primary monitor's scale of 2.
    EXPECT_EQ(shell.calls(),
              (std::vector<std::string>{"create video-frame", "ring_shape video-frame 6",
                                        "create video-bar"}));
    const WindowOptions frame = shell.window("video-frame")->options;
    EXPECT_EQ(frame.url, "index.html?video-frame=1");
    EXPECT_EQ(frame.width, WindowOptions{}.width);  // the shell's default size
    EXPECT_TRUE(frame.transparent);
    EXPECT_FALSE(frame.shadow);
    const WindowOptions bar = shell.window("video-bar")->options;
    EXPECT_EQ(bar.url, "index.html?video-bar=1");
    // The bar's size is fixed at creation, while the frame gets its own from `set_size` once the
    // area to surround is known.
    EXPECT_EQ(bar.width, 236);
    EXPECT_EQ(bar.height, 44);
    EXPECT_FALSE(bar.transparent);
    EXPECT_TRUE(bar.shadow);
    for (const WindowOptions& options : {frame, bar}) {
        SCOPED_TRACE(options.label);
        EXPECT_FALSE(options.visible);
        EXPECT_FALSE(options.decorations);
        EXPECT_FALSE(options.resizable);
        EXPECT_TRUE(options.always_on_top);
        EXPECT_TRUE(options.skip_taskbar);
        EXPECT_FALSE(options.focus);
    }

    // Existing windows are kept as they are.
    shell.clear_calls();
    // Having nothing to do counts as success, so a caller may ask without checking first.
    ASSERT_TRUE(create_recording_overlay_windows(app));
    EXPECT_TRUE(shell.calls().empty());
}

TEST_F(RecordingWindows, CreatedFromTwoThreadsAtOnceExistOnceEachAndBothAreShown) {
    shell.queue_main_tasks(true);
    // Both threads raise it and the test's thread polls it, hence the atomic.
    std::atomic<int> ended = 0;
    std::thread preparing([&] {
        prepare_recording_windows_thread(app);
        ++ended;
    });
    std::thread showing([&] {
        EXPECT_TRUE(show_recording_windows_thread(app, full_hd(), kSelection, kAlwaysWanted));
        ++ended;
    });
    // Both threads have asked the main thread before it runs either request.
    EXPECT_TRUE(wait_queued(2));
    // Expectations rather than assertions up to the joins: an assertion would return with the
    // threads still joinable, and destroying such a thread terminates the program.
    EXPECT_TRUE(drain_main_until([&] { return ended == 2; }));
    preparing.join();
    showing.join();
    const auto calls = shell.calls();
    EXPECT_EQ(count(calls, "create video-frame"), 1u);
    EXPECT_EQ(count(calls, "create video-bar"), 1u);
    EXPECT_TRUE(shell.window("video-frame")->visible);
    EXPECT_TRUE(shell.window("video-bar")->visible);
    // Whichever request runs second finds the windows already there, and that must not be logged
    // as a failure.
    EXPECT_EQ(log_text().find("ERROR"), std::string::npos) << log_text();
}

TEST_F(RecordingWindows, ShowingPlacesTheFrameAroundTheAreaAndTheBarBelowIt) {
    ASSERT_TRUE(
        show_recording_windows_thread(app, full_hd(2), {{200, 200}, {800, 600}}, kAlwaysWanted));
    // The frame is shaped twice: on creation with the window's scale, then after `set_size` with
    // the recorded monitor's, 3 * 2 = 6. Its corner is 200 - 6 = 194 and its width 800 + 2 * 6 =
    // 812. Both windows are shown after all placing is done, so neither appears in a wrong spot.
    EXPECT_EQ(shell.calls(), (std::vector<std::string>{
                                 "create video-frame",
                                 "ring_shape video-frame 3",  // the fake's window scale is 1
                                 "create video-bar",
                                 "set_position video-frame 194,194",
                                 "set_size video-frame 812x612",
                                 "ring_shape video-frame 6",
                                 "set_position video-bar 364,822",
                                 "show video-frame",
                                 "show video-bar",
                             }));
    EXPECT_NE(log_text().find("INFO [video] frame and bar shown\n"), std::string::npos);
}

TEST_F(RecordingWindows, AFailingWindowCallIsLoggedAndEndsOnlyThePlacement) {
    struct Case {
        const char* operation;
        // The refused call is itself recorded, so it ends the list; what would have come next,
        // such as "show video-bar", must be absent.
        std::vector<std::string> calls_after_creation;
    };
    const Case cases[] = {
        {"show",
         {"set_position video-frame 97,97", "set_size video-frame 406x306",
          "ring_shape video-frame 3", "set_position video-bar 182,411", "show video-frame"}},
        {"set_size", {"set_position video-frame 97,97", "set_size video-frame 406x306"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        // A fresh shell and app for each case keep one refusal from reaching the next. The log is
        // shared, but the message names the operation.
        FakeShell refusing;
        App refused;
        refused.shell = &refusing;
        ASSERT_TRUE(create_recording_overlay_windows(refused));
        refusing.clear_calls();
        refusing.fail(c.operation, fmt::format("{} refused", c.operation));
        EXPECT_FALSE(show_recording_windows_thread(refused, full_hd(), kSelection, kAlwaysWanted));
        EXPECT_EQ(refusing.calls(), c.calls_after_creation);
        EXPECT_NE(
            log_text().find(fmt::format(
                "ERROR [video] could not show the recording windows: {} refused\n", c.operation)),
            std::string::npos);
    }
    // Covers both cases above, since the log file has gathered their lines.
    EXPECT_EQ(log_text().find("frame and bar shown"), std::string::npos);

    // Preparing returns nothing to check, so the log line is the evidence of its failure.
    shell.fail("create", "no display");
    prepare_recording_windows_thread(app);
    EXPECT_NE(
        log_text().find("ERROR [video] could not prepare the recording windows: no display\n"),
        std::string::npos);
}

TEST_F(RecordingWindows, TheStartIsAnnouncedOnlyAfterThePlacementAndOnlyWithTheBar) {
    shell.queue_main_tasks(true);  // the placement waits for the main thread
    auto showing = start_showing_recording_windows(app, full_hd(), kSelection, kAlwaysWanted);
    // The announcing job takes over the pending result of the showing, and the number given here
    // must come back unchanged as the event's payload.
    ASSERT_TRUE(start_announcing_video_started(app, std::move(showing), 1'765'432'100'123));
    ASSERT_TRUE(wait_queued(1));
    std::this_thread::sleep_for(50ms);  // time enough for an announcement that would not wait
    EXPECT_TRUE(shell.emitted().empty());
    ASSERT_TRUE(drain_main_until([&] { return !shell.emitted().empty(); }));
    const auto calls = shell.calls();
    ASSERT_EQ(shell.emitted().size(), 1u);
    EXPECT_EQ(shell.emitted()[0].event, "kestrova://video-started");
    EXPECT_EQ(shell.emitted()[0].payload, 1'765'432'100'123u);
    // The size check on `emitted` has already proved the event, so a missing "show video-bar"
    // would fail here too.
    EXPECT_LT(position(calls, "show video-bar"), position(calls, "emit kestrova://video-started"));
}

TEST_F(RecordingWindows, NoStartIsAnnouncedWhenTheBarCouldNotBeMade) {
    shell.fail("create", "no display");
    // Called directly instead of as a job, so the announcement has been decided by the time it
    // returns and the empty list needs no waiting.
    announce_video_started_thread(
        app, start_showing_recording_windows(app, full_hd(), kSelection, kAlwaysWanted), 5);
    EXPECT_TRUE(shell.emitted().empty());
    EXPECT_NE(log_text().find("ERROR [video] could not show the recording windows: no display\n"),
              std::string::npos);
}

TEST_F(RecordingWindows, ClosingTakesTheBarThenTheFrameAndAMissingOneIsNoError) {
    ASSERT_TRUE(create_recording_overlay_windows(app));
    shell.clear_calls();
    close_recording_overlays(app);
    EXPECT_EQ(shell.calls(), (std::vector<std::string>{"close video-bar", "close video-frame"}));
    EXPECT_FALSE(shell.window_exists("video-bar"));
    EXPECT_FALSE(shell.window_exists("video-frame"));

    shell.clear_calls();
    close_recording_overlays(app);  // nothing left to close
    EXPECT_TRUE(shell.calls().empty());

    ASSERT_TRUE(create_recording_overlay_windows(app));
    // Refused only after both windows were made again, so there are two to ask for.
    shell.fail("close", "refused");
    shell.clear_calls();
    close_recording_overlays(app);  // a refusal does not keep the frame from being asked
    EXPECT_EQ(shell.calls(), (std::vector<std::string>{"close video-bar", "close video-frame"}));
}

}  // namespace
}  // namespace kestrova
