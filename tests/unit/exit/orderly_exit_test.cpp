// The orderly exit under the real task runtime: quitting while background work is in flight
// waits for it within the grace period, and nothing touches a service once the exit has
// settled; the steps run in one order; work that cannot get a thread answers so.
#include "exit/orderly_exit.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/dispatch.h"
#include "capture/session.h"
#include "catalog/reconcile.h"
#include "commands/command_list.h"
#include "commands/dispatcher.h"
#include "events/events.h"
#include "fakes/fake_clipboard.h"
#include "fakes/fake_folder_picker.h"
#include "fakes/fake_keys.h"
#include "fakes/fake_monitors.h"
#include "fakes/fake_screen.h"
#include "fakes/fake_shell.h"
#include "hotkeys/keyboard_hook.h"
#include "platform/foreground_window.h"
#include "settings/settings_file.h"
#include "support/temp_dir.h"
#include "system/tasks.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

// Work stopped at one point until the test lets it go.
class Hold {
  public:
    // Called on the worker's thread. It reports its arrival first and then blocks, so the test
    // knows exactly where the work stands.
    void enter() {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        // Waiting gives up the mutex, which lets release() in. If release() came first, the
        // condition already holds and the work passes straight through. After 30 seconds the work
        // goes on anyway, so a failed test does not hang.
        changed_.wait_for(lock, 30s, [&] { return released_; });
        left_ = true;
    }
    bool wait_entered() {
        std::unique_lock lock(mutex_);
        // `entered_` is never reset, so a call made after the work arrived returns true at once.
        // False means that nothing arrived in 30 seconds.
        return changed_.wait_for(lock, 30s, [&] { return entered_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // True once the work has got past the hold, which shows that a settled exit really waited for
    // it.
    bool left() {
        std::lock_guard lock(mutex_);
        return left_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
    bool left_ = false;
};

// Counts the uses of a fake after the test has declared its service gone.
struct Canary {
    // Atomic because the test thread sets it while background work may be reading it.
    std::atomic<bool> gone = false;
    std::atomic<int> uses_after = 0;
    void touch() {
        if (gone) {
            ++uses_after;
        }
    }
};

// A screen that can stop a capture before any pixel is taken. The use is counted before the hold,
// so work that arrives late shows up even if it never gets further.
class HeldScreen : public test::FakeScreenGrabber {
  public:
    HeldScreen(Hold& hold, Canary& canary) : hold_(hold), canary_(canary) {}
    // Off by default and not synchronised: a test sets it before it starts the work that will read
    // it.
    bool holding = false;
    Result<void, std::string> grab_into(const PhysicalRect& rect, uint8_t* rgba,
                                        GrabTimings& timings) override {
        canary_.touch();
        if (holding) {
            hold_.enter();
        }
        return FakeScreenGrabber::grab_into(rect, rgba, timings);
    }

  private:
    Hold& hold_;
    Canary& canary_;
};

// Stops a capture one stage later than the held screen: the pixels have been grabbed, but the
// image has not reached the clipboard.
class HeldClipboard : public test::FakeClipboard {
  public:
    HeldClipboard(Hold& hold, Canary& canary) : hold_(hold), canary_(canary) {}
    bool holding = false;
    Result<void, std::string> set_image(const CapturedFrame& frame) override {
        canary_.touch();
        if (holding) {
            hold_.enter();
        }
        return FakeClipboard::set_image(frame);
    }

  private:
    Hold& hold_;
    Canary& canary_;
};

// Answers with the same 32 by 24 window each time, so a window capture has a target. The desktop
// is 64 by 48, like the one fake monitor.
class OneWindow : public ForegroundWindowSource {
  public:
    Result<ForegroundWindow, WindowPickError> pick_foreground_window() override {
        return ForegroundWindow{"Editor", 0x42, 0, 0, 32, 24, true};
    }
    DesktopArea virtual_desktop() override { return {0, 0, 64, 48}; }
};

// A program's worth of fakes over a temp home, with the real task runtime and dispatcher.
struct Program {
    // Every pointer the app needs is wired before the settings are saved and the commands
    // registered, as both work through the app.
    explicit Program(TaskRuntimeOptions options = {}) : commands(app), tasks(options) {
        app.folders.data = home / "data";
        app.folders.config_home = home / "config";
        app.folders.cache = home / "cache";
        app.folders.pictures = home / "Pictures";
        app.shell = &shell;
        app.monitors = &monitors;
        app.screen = &screen;
        app.clipboard = &clipboard;
        app.foreground_window = &foreground;
        app.keys = &keys;
        app.tasks = &tasks;
        shell.add_window(WindowOptions{.label = "main", .visible = false});
        // The name and origin here match the id "DP-1@0,0" that the confirm commands send;
        // changing one means changing the other.
        monitors.list = {DisplayMonitor{"DP-1", {0, 0}, {64, 48}, 1.0, true}};
        CaptureSettings settings = default_capture_settings(AppLocale::En);
        // Copying after each capture leads the pipeline to the clipboard, where the tests hold it.
        // Another action might never get there.
        settings.after_capture_action = AfterCaptureAction::CopyImageToClipboard;
        EXPECT_TRUE(save_settings(app, settings));
        register_all_commands(commands);
    }

    test::TempDir home;
    // The hold and the canary are declared before the screen and the clipboard, which take
    // references to them when they are built. Members are destroyed in reverse, so both also
    // outlive their users.
    Hold hold;
    Canary canary;
    test::FakeShell shell;
    test::FakeMonitorSource monitors;
    HeldScreen screen{hold, canary};
    HeldClipboard clipboard{hold, canary};
    OneWindow foreground;
    test::FakeKeySource keys;
    App app;
    Dispatcher commands;
    TaskRuntime tasks;  // last: ended before what its work uses
};

// Confirms a 16 by 16 area at the monitor's origin, in the name of the overlay window. A region
// session has to be open first. The answer is ignored because the caller watches the hold instead.
void confirm_whole_monitor(Program& program) {
    program.commands.invoke(Invocation{"confirm_region_capture_command", "region-selector-primary",
                                       nlohmann::json{{"monitorId", "DP-1@0,0"},
                                                      {"logicalRect",
                                                       {{"origin", {{"x", 0}, {"y", 0}}},
                                                        {"size", {{"width", 16}, {"height", 16}}}}},
                                                      {"source", "enter"}}},
                            Responder([](bool, std::string) {}));
}

// Each case starts one kind of background work and has it stop in the hold. The shared loop then
// asks for the exit, checks that the program stays up, releases the work and checks that nothing
// touches the fakes afterwards.
TEST(OrderlyExit, WaitsForTheWorkInFlightOnEachBackgroundPath) {
    struct Case {
        std::string name;
        std::function<void(Program&)> start;
    };
    const Case cases[] = {
        {"screen capture",
         [](Program& p) {
             p.clipboard.holding = true;
             dispatch_capture(p.app, HotkeyAction::CaptureScreen);
         }},
        {"window capture",
         [](Program& p) {
             p.clipboard.holding = true;
             dispatch_capture(p.app, HotkeyAction::CaptureWindow);
         }},
        {"area session",
         [](Program& p) {
             // An area session grabs the screen before anyone confirms an area, so it is held
             // there and not at the clipboard.
             p.screen.holding = true;
             dispatch_capture(p.app, HotkeyAction::CaptureArea);
         }},
        {"confirmed area",
         [](Program& p) {
             // The session is opened with nothing held. The clipboard hold is set only afterwards,
             // so the work that stops is the pipeline started by the confirmation.
             region_session_thread(p.app, RegionPurpose::Screenshot);
             p.clipboard.holding = true;
             confirm_whole_monitor(p);
         }},
        {"start-up reconciliation",
         [](Program& p) {
             // The callback is itself the point of holding. A failed assertion here leaves only
             // this lambda; the case then fails at the wait for the hold.
             ASSERT_TRUE(start_catalog_startup_thread(p.app, [&p] {
                 p.canary.touch();
                 p.hold.enter();
                 return std::optional<std::filesystem::path>();
             }));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new program, because an exit under way, a released hold and a canary
        // marked gone cannot be taken back.
        Program program;
        c.start(program);
        // The exit may be requested only when the work is known to be running. Otherwise the exit
        // could win the race and the work would be refused instead of waited for.
        ASSERT_TRUE(program.hold.wait_entered());

        EXPECT_EQ(request_orderly_exit(program.app, 0), ExitRequest::Started);
        // Gives an exit that does not wait the time to show itself. A slow machine can hide such
        // an error here but cannot cause a false failure.
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(program.shell.exit_code()) << "the loop ended with work still in flight";

        program.hold.release();
        EXPECT_TRUE(settle_after_event_loop(program.app));
        EXPECT_TRUE(program.hold.left());
        EXPECT_EQ(program.shell.exit_code(), 0);

        // Set only after settling, since uses up to then are allowed. The short sleep gives stray
        // work a chance to be counted.
        program.canary.gone = true;
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(program.canary.uses_after, 0);
    }
}

TEST(OrderlyExit, RunsItsStepsInOneOrder) {
    Program program;
    // The hook is installed so that stopping it is one of the exit's observable steps.
    install_keyboard_hook(program.app, default_hotkey_settings());
    std::mutex mutex;
    std::vector<std::string> steps;
    const auto step = [&](std::string name) {
        // Steps are added by the exit's work and by the held task, which run on different threads.
        std::lock_guard lock(mutex);
        steps.push_back(std::move(name));
    };
    // The held task may end only once the recording is kept: the drain then has to wait.
    program.app.stop_and_keep_recording = [&] {
        // The text depends on whether the keys are still running. The list expected below has the
        // plain text, so the hook must stop before the recording is kept.
        step(program.keys.running ? "recording kept, hook running" : "recording kept");
        program.hold.release();
    };
    ASSERT_TRUE(program.tasks.spawn([&] {
        program.hold.enter();
        step("task ended");
    }));
    ASSERT_TRUE(program.hold.wait_entered());

    // The first request decides the code: the later one with 0 is turned away, and the shell is
    // still asked to exit with 3.
    EXPECT_EQ(request_orderly_exit(program.app, 3), ExitRequest::Started);
    EXPECT_TRUE(exit_under_way(program.app));
    EXPECT_EQ(request_orderly_exit(program.app, 0), ExitRequest::AlreadyUnderWay);
    EXPECT_TRUE(settle_after_event_loop(program.app));

    // The task is released by the keeping of the recording, so this order also shows that the
    // drain comes after that step.
    EXPECT_EQ(steps, (std::vector<std::string>{"recording kept", "task ended"}));
    EXPECT_EQ(program.clipboard.calls(), std::vector<std::string>{"keep"});
    ASSERT_FALSE(program.shell.calls().empty());
    // Asking the shell to exit must come last, as that ends the event loop the earlier steps may
    // still need.
    EXPECT_EQ(program.shell.calls().back(), "request_exit 3");
    EXPECT_EQ(program.keys.stop_calls, 1);
}

// Quitting while the folder picker is open closes its dialog, which answers as dismissed, so
// the pick's task ends at once instead of holding the exit for its whole grace period.
TEST(OrderlyExit, ClosesAnOpenFolderPickerAndEndsAtOnce) {
    TaskRuntimeOptions options;
    // Short enough to keep a failure quick. If the dialog stayed open, the drain would run out
    // after these 2 seconds and settling would return false.
    options.shutdown_grace = 2s;
    Program program(options);
    test::FakeFolderPicker picker;
    // Keeps the pick pending, as a dialog does while the user has not answered.
    picker.hold();
    program.app.folder_picker = &picker;
    std::promise<std::pair<bool, std::string>> answered;
    program.commands.invoke(
        Invocation{"pick_save_directory_command", "main", nlohmann::json::object()},
        Responder([&answered](bool ok, std::string body) {
            answered.set_value({ok, std::move(body)});
        }));
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // The picker is polled because it is opened by a background task. The deadline ends the loop
    // if that task never gets there.
    while (picker.pending() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    // Without an open picker the exit would have nothing to close, and the rest would pass without
    // proving anything.
    ASSERT_EQ(picker.pending(), 1u);
    EXPECT_EQ(request_orderly_exit(program.app, 0), ExitRequest::Started);
    EXPECT_TRUE(settle_after_event_loop(program.app)) << "the pick held the exit";
    EXPECT_EQ(picker.pending(), 0u);
    // A dismissed dialog is a successful answer with a JSON null, not an error.
    EXPECT_EQ(answered.get_future().get(), std::make_pair(true, std::string("null")));
    // The picker is declared after the program and so is destroyed first. Clearing the pointer
    // keeps the app from holding a dead one while it is torn down.
    program.app.folder_picker = nullptr;
}

TEST(OrderlyExit, RefusesNewWorkOnceUnderWay) {
    Program program;
    EXPECT_EQ(request_orderly_exit(program.app, 0), ExitRequest::Started);
    EXPECT_TRUE(settle_after_event_loop(program.app));
    // Removes the calls made by the exit itself, so an empty list below speaks only for the two
    // captures.
    program.shell.clear_calls();
    dispatch_capture(program.app, HotkeyAction::CaptureScreen);
    dispatch_capture(program.app, HotkeyAction::CaptureArea);
    EXPECT_TRUE(program.screen.grabs.empty());
    EXPECT_TRUE(program.shell.calls().empty());
}

// The task stays held for longer than the 50 ms grace period. Settling then answers false, which
// tells the caller that work is still using the services, while the shell has been asked to exit
// all the same.
TEST(OrderlyExit, WorkPastTheGracePeriodIsReportedSoTheServicesAreNotDestroyedUnderIt) {
    TaskRuntimeOptions options;
    options.shutdown_grace = 50ms;
    Program program(options);
    ASSERT_TRUE(program.tasks.spawn([&] { program.hold.enter(); }));
    ASSERT_TRUE(program.hold.wait_entered());
    EXPECT_EQ(request_orderly_exit(program.app, 0), ExitRequest::Started);
    EXPECT_FALSE(settle_after_event_loop(program.app));
    EXPECT_EQ(program.shell.exit_code(), 0) << "the loop still ends after the grace period";
    // The task still refers to members of the program, so it is let go before they are destroyed.
    // Otherwise it would sit in the hold for up to 30 seconds.
    program.hold.release();
}

TEST(OrderlyExit, WhenTheLoopEndsWithoutAnExitTheWorkIsDrainedAllTheSame) {
    Program program;
    std::atomic<bool> ended = false;
    ASSERT_TRUE(program.tasks.spawn([&] {
        program.hold.enter();
        ended = true;
    }));
    ASSERT_TRUE(program.hold.wait_entered());
    // The test thread is about to block in the settling call, so another thread has to release the
    // work. Its delay makes it likely that the drain is already waiting.
    std::thread releaser([&] {
        std::this_thread::sleep_for(50ms);
        program.hold.release();
    });
    EXPECT_TRUE(settle_after_event_loop(program.app));
    // Checked right after settling and before the join, so it is the drain that must have waited
    // for the task.
    EXPECT_TRUE(ended);
    releaser.join();
}

// Every attempt to start a thread fails here, so each route to background work has to report the
// failure through its own channel: an error event, a returned error or a command's answer.
TEST(BackgroundWork, ThatCannotGetAThreadAnswersFailedToSpawnThread) {
    TaskRuntimeOptions options;
    options.start_thread = [](std::function<void()>) -> Result<std::thread, std::string> {
        return unexpected(std::string("Resource temporarily unavailable"));
    };
    Program program(options);
    // Gives an empty value when nothing was emitted or the last event is of another kind, so the
    // comparisons below fail plainly instead of reading an unrelated payload.
    const auto last_error = [&] {
        const auto emitted = program.shell.emitted();
        return emitted.empty() || emitted.back().event != kCaptureErrorEvent
                   ? nlohmann::ordered_json()
                   : emitted.back().payload;
    };
    // The area capture is expected to report the same code as the screen capture.
    const struct {
        HotkeyAction action;
        std::string code;
    } captures[] = {{HotkeyAction::CaptureScreen, "screen-capture"},
                    {HotkeyAction::CaptureWindow, "window-capture"},
                    {HotkeyAction::CaptureArea, "screen-capture"}};
    for (const auto& capture : captures) {
        dispatch_capture(program.app, capture.action);
        EXPECT_EQ(last_error()["code"], capture.code);
        EXPECT_EQ(last_error()["detail"], "failed to spawn thread");
    }

    // The callback can be empty because no thread ever starts to call it.
    auto reconciliation = start_catalog_startup_thread(program.app, {});
    ASSERT_FALSE(reconciliation.has_value());
    EXPECT_EQ(reconciliation.error(), "failed to spawn thread");

    // A command task, and a confirmed area whose pipeline cannot start (the overlay hides).
    Dispatcher& commands = program.commands;
    std::vector<std::string> answers;
    const auto collect = [&] {
        return Responder([&](bool ok, std::string body) { answers.push_back(body); });
    };
    commands.invoke(Invocation{"delete_cloud_copy_command", "main", nlohmann::json{{"id", "x"}}},
                    collect());
    // Called directly, the session needs no new thread, so it opens even here. Only the pipeline
    // behind the confirmation then fails to start.
    region_session_thread(program.app, RegionPurpose::Screenshot);
    commands.invoke(Invocation{"confirm_region_capture_command", "region-selector-primary",
                               nlohmann::json{{"monitorId", "DP-1@0,0"},
                                              {"logicalRect",
                                               {{"origin", {{"x", 0}, {"y", 0}}},
                                                {"size", {{"width", 16}, {"height", 16}}}}},
                                              {"source", "enter"}}},
                    collect());
    // The two commands report the same failure in different shapes: the first as an object with a
    // code, the second as a bare JSON string.
    EXPECT_EQ(answers,
              (std::vector<std::string>{R"({"code":"unknown","detail":"failed to spawn thread"})",
                                        R"("failed to spawn thread")"}));
    // The overlay must not stay on the screen when no capture will follow to take it down.
    EXPECT_FALSE(program.shell.window("region-selector-primary")->visible);
}

}  // namespace
}  // namespace kestrova
