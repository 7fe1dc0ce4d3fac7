// The shell's event loop and windows under Xvfb: the manifest's "main", window calls from
// worker threads, the ordered main-thread queue, close requests and exit.

#include <atomic>
#include <thread>
#include <vector>

#include "shell_fixture.h"

namespace kestrova::test {
namespace {

using namespace std::chrono_literals;

TEST_F(ShellTest, MainWindowFromManifestStartsHiddenWithItsSizeLimits) {
    auto manifest = generated_context();
    ASSERT_TRUE(manifest) << manifest.error();
    // The windows are passed on explicitly because start() replaces the manifest's list with its
    // own argument, which is empty by default.
    start({}, manifest->windows);
    GtkWidget* main = shell->gtk_window("main");
    ASSERT_NE(main, nullptr);
    EXPECT_FALSE(gtk_widget_get_visible(main));
    EXPECT_EQ(*shell->window_visible("main"), false);
    EXPECT_FALSE(gtk_window_get_decorated(GTK_WINDOW(main)));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(main)), "Kestrova");
    int width = 0;
    int height = 0;
    gtk_window_get_default_size(GTK_WINDOW(main), &width, &height);
    EXPECT_EQ(width, 1360);
    EXPECT_EQ(height, 880);
    g_autoptr(GList) icons = gtk_window_get_default_icon_list();
    EXPECT_EQ(g_list_length(icons), 7u);  // the program's icon at its seven sizes

    ASSERT_TRUE(shell->show_window("main"));
    // 100 × 100 lies below the limits on purpose: the window has to stop at 760 × 480 or more,
    // which the checks below confirm.
    ASSERT_TRUE(shell->set_window_size_physical("main", 100, 100));
    // The answer is not checked here. The wait ends once the width leaves 1360, or after 2 s, and
    // the size read afterwards decides the test.
    pump_until(
        [&] {
            gtk_window_get_size(GTK_WINDOW(main), &width, &height);
            return width != 1360;
        },
        2s);
    gtk_window_get_size(GTK_WINDOW(main), &width, &height);
    EXPECT_GE(width, 760);
    EXPECT_GE(height, 480);
    EXPECT_TRUE(wait_loaded("main"));
}

// The main thread keeps pumping while the worker makes its calls and joins it only after
// `finished` is set. Joining first would stop the loop that calls handed to the main thread need.
TEST_F(ShellTest, WindowCallsFromAWorkerThreadRunOnTheMainThread) {
    start();
    std::atomic<bool> finished = false;
    // Only the worker writes this list, and the test reads it after join(), so it needs no lock.
    std::vector<std::string> failures;
    bool ran_on_main = false;
    std::thread worker([&] {
        // Failures are collected as text and not asserted on the spot, so the worker always
        // reaches `finished = true` and the pump below does not wait out its limit.
        auto check = [&](const ShellResult& result, const char* what) {
            if (!result) {
                failures.push_back(std::string(what) + ": " + result.error());
            }
        };
        check(shell->create_window(window_options("worker", false)), "create");
        if (!shell->window_exists("worker")) {
            failures.push_back("the window does not exist");
        }
        check(shell->show_window("worker"), "show");
        if (!*shell->window_visible("worker")) {
            failures.push_back("not visible after show");
        }
        check(shell->set_window_size_physical("worker", 500, 420), "size");
        check(shell->set_window_position_physical("worker", 30, 40), "position");
        check(shell->hide_window("worker"), "hide");
        if (*shell->window_visible("worker")) {
            failures.push_back("visible after hide");
        }
        // Here and in the next check success is the failure: an unknown label and a label already
        // in use must both be refused.
        if (shell->show_window("nobody")) {
            failures.push_back("an unknown label was accepted");
        }
        if (shell->create_window(window_options("worker"))) {
            failures.push_back("a second window with the same label was accepted");
        }
        auto monitor = shell->primary_monitor();
        // The order matters: first the call's own failure, then an answer without a monitor, and
        // only then the width of the monitor itself.
        if (!monitor || !*monitor || (*monitor)->bounds.width != 1920) {
            failures.push_back("no primary monitor of the virtual screen");
        }
        check(shell->run_on_main([&] { ran_on_main = shell->on_main_thread(); }), "run_on_main");
        check(shell->close_window("worker"), "close");
        finished = true;
    });
    EXPECT_TRUE(pump_until([&] { return finished.load(); }));
    worker.join();
    EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
    // Gives the task posted with run_on_main and the closing of the window time to finish on the
    // loop before their effects are checked.
    pump_for(50ms);
    EXPECT_TRUE(ran_on_main);
    EXPECT_FALSE(shell->window_exists("worker"));
}

// The worker posts all 200 tasks and is joined before the loop is pumped, so posting from another
// thread must not wait for the task to run. Both the tasks and the checks touch `order` on the
// main thread alone, hence no lock.
TEST_F(ShellTest, MainThreadTasksRunInTheOrderTheyWerePosted) {
    start();
    std::vector<int> order;
    std::thread worker([&] {
        for (int i = 0; i < 200; ++i) {
            // `i` is captured by value, since the task runs long after the loop has moved on.
            EXPECT_TRUE(shell->run_on_main([&order, i] { order.push_back(i); }));
        }
    });
    worker.join();
    ASSERT_TRUE(pump_until([&] { return order.size() == 200; }));
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(order[i], i);
    }
    // Nothing pumps the loop between the call and the check, so a task that was merely queued
    // would leave this false.
    bool inline_run = false;
    EXPECT_TRUE(shell->run_on_main([&] { inline_run = true; }));
    EXPECT_TRUE(inline_run);  // on the main thread the task runs at once
}

TEST_F(ShellTest, AClosedWindowStaysWhenTheRunEventHandlerPreventsIt) {
    start({}, {window_options("main"), window_options("other")});
    std::vector<std::string> asked;
    // The handler answers through the event it gets by reference. It vetoes the close of "main"
    // and hides that window instead, while "other" is left alone and so really closes.
    shell->set_run_event_handler([&](RunEvent& event) {
        if (event.kind == RunEventKind::WindowCloseRequested) {
            asked.push_back(event.label);
            if (event.label == "main") {
                event.prevent = true;
                EXPECT_TRUE(shell->hide_window("main"));
            }
        }
    });
    // gtk_window_close() only schedules the close request, so both requests reach the handler
    // while the loop is pumped below, in the order they were made.
    gtk_window_close(GTK_WINDOW(shell->gtk_window("main")));
    gtk_window_close(GTK_WINDOW(shell->gtk_window("other")));
    pump_until([&] { return asked.size() == 2; }, 5s);
    EXPECT_EQ(asked, (std::vector<std::string>{"main", "other"}));
    EXPECT_TRUE(shell->window_exists("main"));
    EXPECT_FALSE(*shell->window_visible("main"));
    EXPECT_FALSE(shell->window_exists("other"));
}

// run() holds the main thread until an exit is requested, so the handler starts a worker on Ready
// that asks for code 7. The same code comes back from run(), after ExitRequested and Exit have
// been reported in that order.
TEST_F(ShellTest, RunReportsReadyAndEndsWithTheRequestedExitCode) {
    start();
    std::vector<RunEventKind> events;
    std::thread worker;
    shell->set_run_event_handler([&](RunEvent& event) {
        events.push_back(event.kind);
        if (event.kind == RunEventKind::Ready) {
            worker = std::thread([&] { shell->request_exit(7); });
        }
    });
    EXPECT_EQ(shell->run(), 7);
    // The worker was started inside run(), so it can be joined only now; destroying a joinable
    // std::thread would end the program.
    worker.join();
    EXPECT_EQ(events, (std::vector<RunEventKind>{RunEventKind::Ready, RunEventKind::ExitRequested,
                                                 RunEventKind::Exit}));
}

}  // namespace
}  // namespace kestrova::test

namespace kestrova::test {
namespace {

TEST_F(ShellTest, RunCallsTheSetupStepFirstAndAFailedSetupEndsTheLoop) {
    start();
    std::vector<std::string> order;
    // This form of run() takes the setup step and the event handler together. Exit is requested
    // from within Ready, on the loop's own thread, and "setup" has to be recorded before "ready".
    const int code = shell->run(
        [&]() -> Result<void, std::string> {
            order.push_back("setup");
            return {};
        },
        [&](RunEvent& event) {
            if (event.kind == RunEventKind::Ready) {
                order.push_back("ready");
                shell->request_exit(0);
            }
        });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(order, (std::vector<std::string>{"setup", "ready"}));

    bool ready = false;
    // The same shell runs a second time. A setup that returns an error gives code 1, and Ready
    // must never be reported.
    EXPECT_EQ(
        shell->run([]() -> Result<void, std::string> { return unexpected(std::string("no")); },
                   [&](RunEvent& event) { ready = ready || event.kind == RunEventKind::Ready; }),
        1);
    EXPECT_FALSE(ready);
}

}  // namespace
}  // namespace kestrova::test

namespace kestrova::test {
namespace {

// Showing and hiding moves the page between the window and its off-screen host; the page
// itself lives on (same document, same state) and keeps painting in both.
TEST_F(ShellTest, ShowingAndHidingKeepsThePageAndItsState) {
    // The window starts hidden, so the first measurements come from the off-screen host.
    start({}, {window_options("region-selector-primary", false, "index.html?overlay=1")});
    ASSERT_TRUE(wait_loaded("region-selector-primary"));
    // The script waits for an animation frame before it answers. A page that stopped painting
    // would never get one, and run_script() would answer "error: timed out" instead of the array.
    const std::string frame =
        "await new Promise((r) => requestAnimationFrame(r));"
        " return [window.marker, innerWidth, innerHeight, document.visibilityState]";
    // The marker lives only in this document's window object. After a reload the array would begin
    // with null instead of 42.
    ASSERT_EQ(run_script("region-selector-primary", "window.marker = 42; return 1"), "1");
    EXPECT_EQ(run_script("region-selector-primary", frame), "[42,400,300,\"visible\"]");
    ASSERT_TRUE(shell->show_window("region-selector-primary"));
    EXPECT_EQ(run_script("region-selector-primary", frame), "[42,400,300,\"visible\"]");
    // The new size is set just before hiding, so the last check also shows that the page keeps 640
    // × 480 off screen. The pump in between gives the new size time to reach the page.
    ASSERT_TRUE(shell->set_window_size_physical("region-selector-primary", 640, 480));
    ASSERT_TRUE(shell->hide_window("region-selector-primary"));
    pump_for(std::chrono::milliseconds(200));
    EXPECT_EQ(run_script("region-selector-primary", frame), "[42,640,480,\"visible\"]");
    EXPECT_FALSE(*shell->window_visible("region-selector-primary"));
}

TEST_F(ShellTest, ThePrimaryMonitorIsTheVirtualScreenWithItsWorkArea) {
    start();
    const auto monitor = shell->primary_monitor();
    ASSERT_TRUE(monitor) << monitor.error();
    // A second check is needed: the call can succeed and still hold no monitor.
    ASSERT_TRUE(*monitor);
    EXPECT_EQ((*monitor)->bounds, (PhysicalArea{0, 0, 1920, 1080}));
    // No panels on the virtual screen: the work area is the whole monitor.
    EXPECT_EQ((*monitor)->work_area, (PhysicalArea{0, 0, 1920, 1080}));
    EXPECT_EQ((*monitor)->scale_factor, 1.0);
}

}  // namespace
}  // namespace kestrova::test
