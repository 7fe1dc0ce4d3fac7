/*
 * Runs the program's whole start and end over a scripted platform in place of a real desktop.
 * run() asks the platform for the instance claim, the context, the build and the event loop, and
 * the platform notes each request in `steps`, so a test can see where a start stopped. The loop
 * then plays the events a test listed. Results are read from the exit code, the fake shell's
 * windows, stderr and the log file in a temp folder.
 */
#include "app/run.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "fakes/fake_keys.h"
#include "fakes/fake_monitors.h"
#include "fakes/fake_shell.h"
#include "fakes/fake_tray.h"
#include "support/temp_dir.h"
#include "system/log.h"
#include "system/tasks.h"

namespace kestrova {
namespace {

using test::FakeShell;

// A platform over the fake shell whose event loop plays a script of run events.
class ScriptedPlatform : public StartupPlatform {
  public:
    // Keeps the callback so that a test can play a second launch itself. The answer is true for
    // the first instance, false when another one holds the claim, and an error when the check
    // itself failed.
    Result<bool, std::string> claim_single_instance(std::function<void()> on_second) override {
        steps.push_back("claim");
        second_launch = std::move(on_second);
        return claim;
    }
    // The failure is thrown, not returned, because run() has to turn an exception from here into
    // an exit code as well.
    Result<void, std::string> generate_context() override {
        steps.push_back("context");
        if (context_throws) {
            throw std::runtime_error("manifest broken");
        }
        return {};
    }
    // On success the shell gets its hidden "main" window and is returned as a pointer to a member,
    // so the platform must outlive its use by the app.
    ShellValue<Shell*> build(InvokeHandler handler, CommandLookup) override {
        steps.push_back("build");
        invoke = std::move(handler);
        if (build_error) {
            return unexpected(*build_error);
        }
        shell.add_window(WindowOptions{.label = "main", .visible = false});
        return &shell;
    }
    // Setup runs before any event, and a failed setup ends the loop with 1 without playing the
    // script. Otherwise the scripted events are followed by one Exit, even if the script is empty.
    // The result is the exit code the shell was given, or 0.
    int run_event_loop(SetupStep setup, RunEventHandler handler) override {
        steps.push_back("loop");
        if (auto set_up = setup(); !set_up) {
            return 1;
        }
        // Taken by reference, so a `prevent` mark set by the handler stays in the script, where a
        // test can read it after the run.
        for (auto& event : script) {
            handler(event);
            if (between_events) {
                between_events();
            }
        }
        RunEvent exit{RunEventKind::Exit};
        handler(exit);
        return shell.exit_code().value_or(0);
    }

    FakeShell shell;
    std::vector<std::string> steps;
    Result<bool, std::string> claim = true;
    bool context_throws = false;
    std::optional<std::string> build_error;
    std::vector<RunEvent> script;
    // Called after each scripted event but not after the final Exit, so a test can look at the
    // state while the program still counts as running.
    std::function<void()> between_events;
    std::function<void()> second_launch;
    InvokeHandler invoke;
};

// Holds an app with fake services and a scripted platform. `home` is declared first and so
// destroyed last, after everything that may still use its folders.
class Run : public ::testing::Test {
  protected:
    Run() {
        app.folders.logs = home / "logs";
        app.folders.data = home / "data";
        app.tasks = &tasks;
        app.keys = &keys;
        app.tray_service = &tray_service;
        app.monitors = &monitors;
        monitors.list = {DisplayMonitor{"DP-1", {0, 0}, {1920, 1080}, 1.25, true}};
        platform.shell.set_primary_monitor(
            ShellMonitor{"DP-1", {0, 0, 1280, 720}, {0, 0, 1280, 720}, 1});
    }
    // The log is closed here, before the members go, so its file is no longer open when `home`
    // removes the folder.
    ~Run() override { log_close_for_tests(); }

    std::string log_text() { return test::read_file(home / "logs" / "kestrova.log"); }

    test::TempDir home;
    TaskRuntime tasks;
    test::FakeKeySource keys;
    test::FakeTrayService tray_service;
    test::FakeMonitorSource monitors;
    App app;
    ScriptedPlatform platform;
};

TEST_F(Run, StartsInOrderAndShowsMainFromTheSetupStep) {
    platform.script = {RunEvent{RunEventKind::Ready}};
    EXPECT_EQ(run(app, platform), 0);
    EXPECT_EQ(platform.steps, (std::vector<std::string>{"claim", "context", "build", "loop"}));
    EXPECT_NE(log_text().find("INFO Starting Kestrova 0.1.21\n"), std::string::npos);
    const auto main = platform.shell.window("main");
    EXPECT_TRUE(main->visible);
    // The shell's monitor is 1280 wide, and the window is centred with 32 left on both sides: 32 +
    // 1216 + 32 = 1280.
    EXPECT_EQ(main->width, 1216u);
    EXPECT_EQ(main->x, 32);
}

TEST_F(Run, ClosingMainHidesItAndASecondLaunchShowsIt) {
    platform.script = {RunEvent{RunEventKind::Ready},
                       RunEvent{RunEventKind::WindowCloseRequested, "main"}};
    std::vector<bool> visible_after;
    platform.between_events = [&] {
        visible_after.push_back(platform.shell.window("main")->visible);
    };
    EXPECT_EQ(run(app, platform), 0);
    // One entry for each scripted event: shown after Ready, hidden after the close request.
    EXPECT_EQ(visible_after, (std::vector<bool>{true, false}));
    EXPECT_TRUE(platform.script[1].prevent);
    // Called after run() has returned, which works because the app and the fake shell are still
    // alive here.
    platform.second_launch();
    EXPECT_TRUE(platform.shell.window("main")->visible);
}

TEST_F(Run, PageCallsReachTheDispatcher) {
    platform.script = {RunEvent{RunEventKind::Ready}};
    std::vector<std::pair<bool, std::string>> answers;
    platform.between_events = [&] {
        // Makes a new responder for each call; all of them append to the same list, so the list
        // also shows the order of the answers.
        const auto collect = [&] {
            return Responder([&](bool ok, std::string body) { answers.emplace_back(ok, body); });
        };
        platform.invoke(Invocation{"log_editor_debug_command", "main",
                                   nlohmann::json{{"message", "[editor-debug] hello"}}},
                        collect());
        platform.invoke(Invocation{"get_everything", "main", nlohmann::json::object()}, collect());
    };
    run(app, platform);
    // Bodies are JSON text: a command without a result answers null, and the error is a JSON
    // string, which is why its quotes are part of the expected value.
    EXPECT_EQ(answers, (std::vector<std::pair<bool, std::string>>{
                           {true, "null"}, {false, R"("Command get_everything not found")"}}));
    log_close_for_tests();
    EXPECT_NE(log_text().find("INFO [editor-debug] hello\n"), std::string::npos);
}

TEST_F(Run, ASecondInstanceHandsOverAndEndsWithZero) {
    platform.claim = false;
    EXPECT_EQ(run(app, platform), 0);
    // Nothing after the claim may run, so the second instance builds no window and opens no event
    // loop.
    EXPECT_EQ(platform.steps, std::vector<std::string>{"claim"});
}

TEST_F(Run, AFailedSingleInstanceCheckStillStartsAndReachesTheLog) {
    // An error differs from false here: the program cannot tell whether another instance runs, and
    // starts anyway.
    platform.claim = unexpected(std::string("no runtime folder"));
    platform.script = {RunEvent{RunEventKind::Ready}};
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(app, platform), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "[Kestrova] single instance check failed: no runtime folder"),
              std::string::npos);
    EXPECT_TRUE(platform.shell.window("main")->visible);
    log_close_for_tests();
    // Written once the log is open, right after the start line.
    EXPECT_NE(log_text().find("INFO Starting Kestrova 0.1.21\n"), std::string::npos);
    EXPECT_NE(log_text().find("ERROR single instance check failed: no runtime folder\n"),
              std::string::npos)
        << log_text();
}

TEST_F(Run, ContextAndBuildFailuresAreFatal) {
    platform.context_throws = true;
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(app, platform), 101);
    // The whole output is compared, so the exception's message must follow the fixed text and
    // nothing else may be printed.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "the generated application context failed during creation: manifest broken\n");

    // A new platform is needed, as the first one still throws while creating the context and would
    // never get to the build.
    ScriptedPlatform unbuildable;
    unbuildable.build_error = "cannot open display";
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(app, unbuildable), 101);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "failed to create Kestrova application: cannot open display\n");
    // There is no "loop" step: a failed build must end the start before the event loop.
    EXPECT_EQ(unbuildable.steps, (std::vector<std::string>{"claim", "context", "build"}));
}

TEST(DeepStackThread, HasTheStackItAskedFor) {
    size_t usable = 0;
    // `usable` is written on the new thread and read on this one, so the call has to wait for that
    // thread to finish. pthread_getattr_np reports the attributes of the running thread, not those
    // that were asked for.
    ASSERT_TRUE(run_on_thread_with_stack(kContextStackBytes, [&] {
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &usable);
        pthread_attr_destroy(&attributes);
    }));
    // At least, not exactly, since the system may give a thread more stack than requested.
    EXPECT_GE(usable, kContextStackBytes);
}

}  // namespace
}  // namespace kestrova
