/*
 * Runs setup_app over fake keys, tray, monitors and shell, and checks what it leaves behind: log
 * lines, shell calls in order, the tray, the catalog and the files in the temp folders. Most tests
 * go through set_up, which lends the app a task runtime and drains it before returning. Later
 * tests then feed close and exit events to handle_run_event, or play a second launch, on the app
 * that setup prepared. The log is closed between runs and at the end of a test, because it
 * outlives a single app.
 */
#include "app/setup.h"

#include <gtest/gtest.h>

#include "app/run_events.h"
#include "catalog/catalog.h"
#include "fakes/fake_keys.h"
#include "fakes/fake_monitors.h"
#include "fakes/fake_shell.h"
#include "fakes/fake_tray.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "system/log.h"
#include "system/tasks.h"
#include "unit/catalog/mp4_bytes.h"

namespace kestrova {
namespace {

using test::FakeShell;

// The message part of each log line, in order; the catalog's start-up thread logs on its own
// time, so its lines are left out.
std::vector<std::string> log_messages(const std::string& text) {
    std::vector<std::string> messages;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        // The time stamp and its trailing space fill positions 0 to 23, so the level starts at 24.
        // For "INFO" the next space is at 28 and the message starts at 29.
        const size_t level_end = line.find(' ', 24);  // after "YYYY-MM-DD HH:MM:SS.mmm "
        if (!line.substr(level_end + 1).starts_with("[catalog]")) {
            messages.push_back(line.substr(level_end + 1));
        }
        start = end + 1;
    }
    return messages;
}

// The app starts without a task runtime; a test either uses set_up or sets one itself. `home`
// comes first so that its folder is removed after all other members are gone.
class Setup : public ::testing::Test {
  protected:
    Setup() {
        app.shell = &shell;
        app.folders.logs = home / "logs";
        app.folders.data = home / "data";
        app.keys = &keys;
        app.tray_service = &tray_service;
        app.monitors = &monitors;
        monitors.list = {DisplayMonitor{"DP-1", {0, 0}, {1920, 1080}, 1.25, true}};
        shell.add_window(WindowOptions{.label = "main", .visible = false});
        // The work area is 40 lower than the monitor, so a window centred on the whole monitor
        // would end up at another y than the tests expect.
        shell.set_primary_monitor(
            ShellMonitor{"DP-1", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.25});
    }
    // Closes the log before `home` removes the folder the log file is in.
    ~Setup() override { log_close_for_tests(); }

    // setup_app with a task runtime of its own, which is drained afterwards: the catalog's
    // start-up task works in the data folder on its own time, and must be done before a test
    // changes or removes it.
    static Result<void, std::string> set_up(App& target) {
        TaskRuntime tasks;
        target.tasks = &tasks;
        auto done = setup_app(target);
        // True means the drain finished, so no task still holds files in the data folder when the
        // test goes on.
        EXPECT_TRUE(tasks.shut_down());
        // The runtime ends with this function, so the app must not keep a pointer to it.
        target.tasks = nullptr;
        return done;
    }

    test::TempDir home;
    FakeShell shell;
    test::FakeKeySource keys;
    test::FakeTrayService tray_service;
    test::FakeMonitorSource monitors;
    App app;
};

TEST_F(Setup, OpensTheLogPlacesMainAndShowsItLast) {
    ASSERT_TRUE(set_up(app).has_value());
    log_close_for_tests();
    const auto log_path = home / "logs" / "kestrova.log";
    // The list is compared as a whole, so an additional, missing or moved line fails. The window
    // is centred in the work area: x is (1920 - 1700) / 2 = 110 and y is (1040 - 960) / 2 = 40.
    EXPECT_EQ(log_messages(test::read_file(log_path)),
              (std::vector<std::string>{
                  "log file: " + log_path.string(),
                  "Starting Kestrova 0.1.21",
                  "X11 DPI awareness: rendering at scale 1.25",
                  "[hotkeys] keyboard hook installed",
                  "[hotkeys] CaptureArea = PrintScreen",
                  "[hotkeys] CaptureScreen = Ctrl+PrintScreen",
                  "[hotkeys] CaptureWindow = Alt+PrintScreen",
                  "[hotkeys] RecordVideo = Shift+PrintScreen",
                  "Applying startup geometry from primary work area: 1920x1040 at 0,0; window "
                  "1700x960 at 110,40; scale 1.25",
                  "Showing and focusing main window",
              }));
    // Size and position are set before the window is shown, so it does not appear in one place and
    // then jump. Four status events match the four shortcuts in the log above.
    EXPECT_EQ(shell.calls(),
              (std::vector<std::string>{
                  "emit kestrova://hotkey-status", "emit kestrova://hotkey-status",
                  "emit kestrova://hotkey-status", "emit kestrova://hotkey-status",
                  "set_size main 1700x960", "set_position main 110,40",
                  "create region-selector-primary", "show main", "unminimize main", "focus main"}));
    EXPECT_TRUE(shell.window("main")->visible);
    EXPECT_TRUE(keys.running);
    // The update check waits on the event loop's timer; no thread sleeps meanwhile.
    EXPECT_EQ(shell.pending_timers(),
              (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(15'000)}));
}

TEST_F(Setup, TheHookGetsTheStoredShortcutsOrTheDefaults) {
    struct Case {
        std::function<void()> arrange;
        std::string capture_area_line;
    };
    // The first row stores one shortcut of its own. The second puts a folder where the settings
    // file belongs, so opening it as a file cannot work, and setup must still succeed with the
    // defaults.
    const Case cases[] = {
        {[&] {
             test::write_file(home / "data" / "settings.json",
                              R"({"afterCaptureAction": "open-editor",
                                  "selectionConfirmationMode": "immediate",
                                  "hotkeys": {"captureArea": "Ctrl+Shift+A"}})");
         },
         "INFO [hotkeys] CaptureArea = Ctrl+Shift+A\n"},
        // a settings file that cannot be read at all
        {[&] { std::filesystem::create_directories(home / "data" / "settings.json"); },
         "INFO [hotkeys] CaptureArea = PrintScreen\n"},
    };
    for (const auto& c : cases) {
        // Without this the settings file of the first row would stand in the way of the folder the
        // second one creates under the same name. Removing the data is possible because set_up has
        // drained its tasks.
        std::filesystem::remove_all(home / "data");
        c.arrange();
        // A new app and key source keep shortcuts of the previous row from carrying over. The log
        // folder is shared, but the two expected lines differ, so a line from the first row cannot
        // satisfy the second.
        App fresh;
        fresh.shell = &shell;
        fresh.folders = app.folders;
        test::FakeKeySource fresh_keys;
        fresh.keys = &fresh_keys;
        fresh.tray_service = &tray_service;
        fresh.monitors = &monitors;
        ASSERT_TRUE(set_up(fresh).has_value());
        log_close_for_tests();
        EXPECT_NE(test::read_file(home / "logs" / "kestrova.log").find(c.capture_area_line),
                  std::string::npos)
            << c.capture_area_line;
        // Exit has to stop the key source, which is destroyed at the end of this pass.
        RunEvent exit{RunEventKind::Exit};
        handle_run_event(fresh, exit);
        EXPECT_FALSE(fresh_keys.running);
    }
}

TEST_F(Setup, ClosingMainHidesItAndOtherWindowsClose) {
    ASSERT_TRUE(set_up(app).has_value());
    // Drops the calls made by setup, so the list at the end holds just what the events caused.
    shell.clear_calls();

    RunEvent close_main{RunEventKind::WindowCloseRequested, "main"};
    handle_run_event(app, close_main);
    EXPECT_TRUE(close_main.prevent);
    EXPECT_FALSE(shell.window("main")->visible);

    shell.fail("hide", "gone");  // a failed hide still keeps the window
    RunEvent again{RunEventKind::WindowCloseRequested, "main"};
    handle_run_event(app, again);
    EXPECT_TRUE(again.prevent);

    // The label must match exactly: another case or a trailing space makes it a different window,
    // which may close.
    for (const std::string label : {"video-bar", "Main", "main "}) {
        RunEvent other{RunEventKind::WindowCloseRequested, label};
        handle_run_event(app, other);
        EXPECT_FALSE(other.prevent) << label;
    }
    RunEvent exit{RunEventKind::Exit};
    handle_run_event(app, exit);
    // The failed hide is recorded too, hence two entries; the other windows and the exit add none.
    EXPECT_EQ(shell.calls(), (std::vector<std::string>{"hide main", "hide main"}));
}

TEST_F(Setup, ASecondLaunchShowsTheHiddenMainAgain) {
    ASSERT_TRUE(set_up(app).has_value());
    RunEvent close_main{RunEventKind::WindowCloseRequested, "main"};
    handle_run_event(app, close_main);
    shell.clear_calls();
    // The second launch brings an argument and a folder of its own, and the calls expected below
    // are the same plain show, unminimize and focus.
    on_second_instance(app, {"kestrova", "--x"}, "/tmp");
    EXPECT_EQ(shell.calls(),
              (std::vector<std::string>{"show main", "unminimize main", "focus main"}));
    EXPECT_TRUE(shell.window("main")->visible);
}

TEST_F(Setup, BuildsTheTrayInTheSettingsLanguageAndStopsWhenItCannot) {
    test::write_file(home / "data" / "settings.json",
                     R"({"afterCaptureAction": "open-editor",
                         "selectionConfirmationMode": "immediate", "locale": "en"})");
    // A file left over from an earlier editor session; setup is expected to remove the whole
    // folder it lies in.
    test::write_file(home / "cache" / "editor-sessions" / "capture-old.png", "x");
    app.folders.cache = home / "cache";
    ASSERT_TRUE(set_up(app).has_value());
    ASSERT_NE(tray_service.tray(), nullptr);
    EXPECT_EQ(tray_service.tray()->text_of("quit"), "Quit");
    EXPECT_FALSE(std::filesystem::exists(home / "cache" / "editor-sessions"));

    // From here on the shared tray service refuses, so a second app is set up against it while the
    // first keeps its tray.
    tray_service.fail_creation("no tray here");
    App fresh;
    fresh.shell = &shell;
    fresh.folders = app.folders;
    test::FakeKeySource fresh_keys;
    fresh.keys = &fresh_keys;
    fresh.tray_service = &tray_service;
    const auto failed = setup_app(fresh);
    ASSERT_FALSE(failed.has_value());
    // The tray's own message must survive inside the error, whatever text is put around it.
    EXPECT_NE(failed.error().find("no tray here"), std::string::npos) << failed.error();
    EXPECT_FALSE(fresh_keys.running);  // nothing after the tray ran
}

TEST_F(Setup, ACutOffRecordingIsResolvedBeforeTheCatalogIsReconciled) {
    app.folders.pictures = home / "Pictures";
    const auto folder = home / "Pictures" / "Kestrova";
    struct Case {
        std::string name;
        std::string bytes;
        bool adopted;
    };
    // Both files look alike by name and differ in content: the unfinished one must be deleted and
    // stay out of the catalog, the finished one must be kept and indexed. If the catalog were
    // reconciled first, it would look at the folder before the cut-off file was dealt with.
    for (const Case& c :
         {Case{"video-20250101-101010.mp4", test::mp4::unfinished_mp4(), false},
          Case{"video-20250101-101011.mp4", test::mp4::finished_mp4(3, 64, 48), true}}) {
        SCOPED_TRACE(c.name);
        const auto file = folder / c.name;
        test::write_file(file, c.bytes);
        // This note holds the path of the recording that was running when the program ended; setup
        // follows it to the file and must remove the note in both cases.
        test::write_file(home / "data" / "recording-in-progress.txt", file.string());
        // The catalog's start-up task must have run, not merely been dropped by the drain.
        TaskRuntime tasks;
        app.tasks = &tasks;
        ASSERT_TRUE(setup_app(app).has_value());
        const auto reconciled = [&] {
            // Each run logs from its "Starting Kestrova" line on.
            const std::string log = test::read_file(home / "logs" / "kestrova.log");
            // The search starts at the last start line, so the "captures indexed" of the first
            // case does not count for the second. If there is no start line yet, the search finds
            // nothing and the wait goes on.
            return log.find("captures indexed", log.rfind("Starting Kestrova")) !=
                   std::string::npos;
        };
        EXPECT_TRUE(test::eventually(reconciled));
        EXPECT_TRUE(tasks.shut_down());
        // Cleared before `tasks` goes out of scope at the end of this pass.
        app.tasks = nullptr;
        EXPECT_FALSE(std::filesystem::exists(home / "data" / "recording-in-progress.txt"));
        EXPECT_EQ(std::filesystem::exists(file), c.adopted);
        // The catalog id is the file name without its four characters ".mp4", here
        // "video-20250101-101010" for the first case.
        const std::string id = c.name.substr(0, c.name.size() - 4);
        EXPECT_EQ(find_capture(app, id).has_value(), c.adopted);
    }
    // The quit keeps a recording from now on.
    EXPECT_TRUE(app.stop_and_keep_recording);
}

}  // namespace
}  // namespace kestrova
