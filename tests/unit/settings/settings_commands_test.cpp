/*
 * Drives the settings commands through a real dispatcher, as the page would, and checks the JSON
 * answer together with the side effects: the settings file, tray labels, autostart entry, claimed
 * shortcuts and log. The fixture wires an App to fakes for the shell, keys, autostart and tray,
 * and keeps its files under a temporary folder. Plain commands answer within the call, while the
 * recording of a shortcut is queued as a task that the test runs on a thread. The order of effects
 * matters, and some tests pin it down by making one step fail.
 */
#include "commands/settings_commands.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "commands/dispatcher.h"
#include "fakes/fake_autostart.h"
#include "fakes/fake_keys.h"
#include "fakes/fake_tray.h"
#include "handle/app.h"
#include "hotkeys/keyboard_hook.h"
#include "settings/settings_file.h"
#include "settings/settings_writer.h"
#include "support/temp_dir.h"
#include "system/log.h"
#include "system/tasks.h"
#include "tray/tray_menu.h"
#include "unit/events/recording_shell.h"

namespace kestrova {
namespace {

using nlohmann::json;
using test::read_file;
using test::write_file;
namespace fs = std::filesystem;

// The page's side of the calls: each answer as {resolved, JSON text}.
class SettingsCommands : public ::testing::Test {
  protected:
    // The dispatcher gets a callback that only queues a task, so nothing runs until call_task
    // takes it out. The callback uses mutex and tasks, which are declared after dispatcher and are
    // not yet constructed here, so it may run only once the constructor body has begun.
    SettingsCommands()
        : dispatcher(app, [this](std::function<void()> task) {
              std::lock_guard lock(mutex);
              tasks.push_back(std::move(task));
          }) {
        log_init(home / "logs");
        app.folders.local_app_data = home / "share";
        app.folders.data = home / "share/com.kestrova.app";
        app.shell = &shell;
        app.keys = &keys;
        app.autostart = &autostart;
        app.tray_service = &trays;
        app.tasks = &runtime;
        register_settings_commands(dispatcher);
        // The menu starts in Russian, so a label that is still Russian later in a test was not
        // relabelled.
        EXPECT_TRUE(build_tray(app, AppLocale::Ru));
    }
    ~SettingsCommands() override { log_close_for_tests(); }

    std::pair<bool, std::string> call(const std::string& command,
                                      std::variant<json, RawBody> payload = json::object()) {
        // The responder writes to this local by reference, so this helper fits only commands that
        // answer before invoke returns. If no answer has come by then, the placeholder is returned
        // and shows up in the failed comparison.
        std::pair<bool, std::string> answer{false, "<no answer>"};
        dispatcher.invoke(Invocation{command, "main", std::move(payload)},
                          Responder([&](bool ok, std::string body) {
                              answer = {ok, body};
                          }));
        return answer;
    }

    // Runs a task command on a thread of its own; the answer arrives through `answered`.
    std::thread call_task(const std::string& command) {
        dispatcher.invoke(Invocation{command, "main", json::object()},
                          Responder([this](bool ok, std::string body) {
                              std::lock_guard lock(mutex);
                              task_answer = {ok, body};
                              answered.notify_all();
                          }));
        std::function<void()> task;
        {
            // The command must have queued its task before invoke returned, because front() needs
            // a non-empty queue. The lock covers the queue only and is released before the thread
            // starts, since the responder takes the same mutex from there.
            std::lock_guard lock(mutex);
            task = std::move(tasks.front());
            tasks.pop_front();
        }
        return std::thread(std::move(task));
    }

    fs::path file() const { return app.folders.data / "settings.json"; }
    std::string log_text() { return read_file(home / "logs/kestrova.log"); }
    std::string tray_text(const char* id) { return trays.tray()->text_of(id); }

    // Members are destroyed in reverse order, so dispatcher and app go before the fakes, the
    // runtime and the folder that app refers to. Keep those declared first.
    test::TempDir home;
    TaskRuntime runtime{TaskRuntimeOptions{}};
    test::RecordingShell shell;
    test::FakeKeySource keys;
    test::FakeAutostart autostart;
    test::FakeTrayService trays;
    App app;
    Dispatcher dispatcher;

    std::mutex mutex;
    std::condition_variable answered;
    std::deque<std::function<void()>> tasks;
    std::optional<std::pair<bool, std::string>> task_answer;
};

const std::string kSettingsArg = write_settings_compact(default_capture_settings(AppLocale::En));

TEST_F(SettingsCommands, SetLocaleSavesTheLocaleAndRelabelsTheTray) {
    // Success without a value is answered as the JSON text null, not as an empty body.
    EXPECT_EQ(call("set_locale", json{{"locale", "en"}}),
              std::make_pair(true, std::string("null")));
    auto stored = load_settings(app);
    EXPECT_EQ(stored->locale, AppLocale::En);
    EXPECT_EQ(stored->hotkeys, default_hotkey_settings());
    EXPECT_EQ(tray_text("settings"), "Settings");
    EXPECT_EQ(tray_text("quit"), "Quit");
}

TEST_F(SettingsCommands, SetLocaleRefusesAnUnknownLanguageBeforeTouchingAnything) {
    struct Case {
        std::variant<json, RawBody> payload;
        std::string answer;
    };
    const Case cases[] = {
        {json{{"locale", "de"}},
         R"("invalid args `locale` for command `set_locale`: unknown variant `de`, expected one of `ru`, `uk` or `en`")"},
        {json{{"locale", nullptr}},
         R"("invalid args `locale` for command `set_locale`: invalid type: null, expected enum AppLocale")"},
        {json::object(), R"("command set_locale missing required key locale")"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call("set_locale", c.payload), std::make_pair(false, c.answer));
    }
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(tray_text("settings"), "Настройки");
}

TEST_F(SettingsCommands, SetLocaleReportsATrayFailureAfterSaving) {
    // Relabelling stops at the entry that fails and is not undone: capture-video already reads in
    // Ukrainian, while settings keeps its Russian text. The locale is saved before the tray is
    // touched, so the command answers with an error although the file holds the new locale.
    trays.tray()->fail_relabel_of("history", "menu is gone");
    EXPECT_EQ(call("set_locale", json{{"locale", "uk"}}),
              std::make_pair(false, std::string(R"({"code":"unknown","detail":"menu is gone"})")));
    EXPECT_EQ(load_settings(app)->locale, AppLocale::Uk);
    EXPECT_EQ(tray_text("capture-video"), "Записати відео");
    EXPECT_EQ(tray_text("settings"), "Настройки");
}

// A settings file that cannot be read (2 MiB, past the reader's limit; a folder) never locks
// the user out of Settings: the save moves it aside whole and writes the new record.
TEST_F(SettingsCommands, ASettingsFileThatCannotBeReadIsReplacedFromSettings) {
    const std::string large = "{" + std::string(2u << 20, ' ') + "}";
    const CaptureSettings settings = default_capture_settings(AppLocale::En);
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string command;
        json payload;
    };
    // The rows use different commands, since both set_locale and the full save have to get past an
    // unreadable file.
    const Case cases[] = {
        {"a 2 MiB file", [&] { write_file(file(), large); }, "save_capture_settings_command",
         json{{"settings", json::parse(write_settings_compact(settings))}}},
        {"a folder", [&] { fs::create_directories(file() / "inside"); }, "set_locale",
         json{{"locale", "en"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from an empty folder, or the copy put aside by the row before would be
        // counted as well.
        fs::remove_all(app.folders.data);
        fs::create_directories(app.folders.data);
        c.make();
        EXPECT_EQ(call(c.command, c.payload), std::make_pair(true, std::string("null")));
        EXPECT_EQ(load_settings(app)->locale, AppLocale::En);
        std::vector<fs::path> asides;
        for (const auto& entry : fs::directory_iterator(app.folders.data)) {
            if (entry.path().filename().string().starts_with("settings.json.unreadable-")) {
                asides.push_back(entry.path());
            }
        }
        ASSERT_EQ(asides.size(), 1u);
        // The contents show that the original itself was moved and not recreated: the same bytes
        // for the file, the subfolder for the folder.
        if (fs::is_regular_file(asides[0])) {
            EXPECT_EQ(read_file(asides[0]), large);
        } else {
            EXPECT_TRUE(fs::is_directory(asides[0] / "inside"));
        }
    }
    EXPECT_EQ(tray_text("settings"), "Settings");
}

TEST_F(SettingsCommands, GetSettingsTakesLaunchAtLoginFromTheRealAutostartState) {
    CaptureSettings stored = default_capture_settings(AppLocale::Ru);
    stored.launch_at_login = true;
    ASSERT_TRUE(save_settings(app, stored));
    const std::string before = read_file(file());

    // The stored flag says on while the system says off. The answer follows the system, and the
    // file keeps its bytes because a read does not write the correction back.
    autostart.enabled = false;
    const auto [ok, body] = call("get_capture_settings_command");
    EXPECT_TRUE(ok);
    stored.launch_at_login = false;
    EXPECT_EQ(body, write_settings_compact(stored));
    EXPECT_EQ(read_file(file()), before);

    // When the entry cannot be read, the stored flag, which is still true in the file, becomes the
    // answer. The failure goes to the log and the command still succeeds.
    autostart.read_error = "could not open the Run key: error 13";
    stored.launch_at_login = true;
    EXPECT_EQ(call("get_capture_settings_command"),
              std::make_pair(true, write_settings_compact(stored)));
    EXPECT_NE(
        log_text().find(
            "ERROR [autostart] could not read the Run key: could not open the Run key: error 13"),
        std::string::npos);
}

TEST_F(SettingsCommands, SaveComparesTheSwitchWithTheRealAutostartState) {
    // The stored flag says on, but the entry is gone: switching on again writes the entry.
    CaptureSettings settings = default_capture_settings(AppLocale::Ru);
    settings.launch_at_login = true;
    ASSERT_TRUE(save_settings(app, settings));
    autostart.enabled = false;
    EXPECT_EQ(call("save_capture_settings_command",
                   json{{"settings", json::parse(write_settings_compact(settings))}})
                  .first,
              true);
    // Had the save compared the switch with the stored flag, true against true, no call would be
    // recorded here.
    EXPECT_EQ(autostart.set_calls, std::vector<bool>{true});

    // Equal to the real state: nothing is written.
    EXPECT_TRUE(call("save_capture_settings_command",
                     json{{"settings", json::parse(write_settings_compact(settings))}})
                    .first);
    EXPECT_EQ(autostart.set_calls, std::vector<bool>{true});

    // Unreadable entry: the stored flag stands in.
    autostart.read_error = "could not read the Run value: error 5";
    // The saves above left true in the file, so false counts as a change and one more call is
    // recorded.
    settings.launch_at_login = false;
    EXPECT_TRUE(call("save_capture_settings_command",
                     json{{"settings", json::parse(write_settings_compact(settings))}})
                    .first);
    EXPECT_EQ(autostart.set_calls, (std::vector<bool>{true, false}));
}

TEST_F(SettingsCommands, SaveStopsWhenAutostartCannotChange) {
    install_keyboard_hook(app, default_hotkey_settings());
    // Installing the hook may emit statuses of its own, so the count is taken after it and only
    // events from the save could change it.
    const size_t statuses_before = shell.emitted.size();
    autostart.write_error = "could not write the Run value: error 13";
    CaptureSettings settings = default_capture_settings(AppLocale::Ru);
    settings.launch_at_login = true;
    EXPECT_EQ(
        call("save_capture_settings_command",
             json{{"settings", json::parse(write_settings_compact(settings))}}),
        std::make_pair(
            false,
            std::string(
                R"({"code":"autostart","detail":"could not write the Run value: error 13"})")));
    // A save changes autostart before anything else. Its failure leaves the file unwritten and no
    // new statuses emitted, so the stored record does not claim a state the system refused.
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(shell.emitted.size(), statuses_before);
}

TEST_F(SettingsCommands, SaveWritesTheRecordAndAppliesItsShortcuts) {
    install_keyboard_hook(app, default_hotkey_settings());
    CaptureSettings settings = default_capture_settings(AppLocale::En);
    settings.hotkeys.capture_area = "F9";
    settings.hotkeys.record_video.reset();
    json argument = json::parse(write_settings_compact(settings));
    argument["somethingNew"] = 1;  // unknown keys are dropped
    EXPECT_EQ(call("save_capture_settings_command", json{{"settings", argument}}),
              std::make_pair(true, std::string("null")));
    EXPECT_EQ(read_file(file()), write_settings_pretty(settings));
    // Three shortcuts are claimed and not four, because the video one was cleared: 0x78 is F9, and
    // 0x2C is PrintScreen, first with Ctrl and then with Alt. The cleared action stays in the
    // status list below as disabled, with an empty shortcut.
    EXPECT_EQ(keys.claims.back(),
              (std::vector<Shortcut>{{0x78}, {0x2C, true}, {0x2C, false, true}}));

    EXPECT_EQ(
        call("get_hotkey_statuses").second,
        R"([{"action":"capture-area","shortcut":"F9","status":"registered","message":null},)"
        R"({"action":"capture-screen","shortcut":"Ctrl+PrintScreen","status":"registered","message":null},)"
        R"({"action":"capture-window","shortcut":"Alt+PrintScreen","status":"registered","message":null},)"
        R"({"action":"record-video","shortcut":"","status":"disabled","message":null}])");
}

TEST_F(SettingsCommands, SaveRefusesMalformedSettingsWithTheInvalidArgsText) {
    struct Case {
        std::variant<json, RawBody> payload;
        std::string answer;
    };
    const Case cases[] = {
        {json::object(),
         R"("command save_capture_settings_command missing required key settings")"},
        {json{{"settings", "abc"}},
         R"("invalid args `settings` for command `save_capture_settings_command`: invalid type: string \"abc\", expected struct CaptureSettings")"},
        {json{{"settings", {{"selectionConfirmationMode", "manual"}}}},
         R"("invalid args `settings` for command `save_capture_settings_command`: missing field `afterCaptureAction`")"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call("save_capture_settings_command", c.payload),
                  std::make_pair(false, c.answer));
    }
    // Nested far deeper than any record: refused, not walked (built in place, since copying
    // such a value recurses as deep).
    json deep = json::object();
    deep["settings"] = json::parse(std::string(30000, '[') + std::string(30000, ']'));
    // The move matters: call takes its payload by value, and passing deep without it would make
    // the recursive copy.
    EXPECT_EQ(call("save_capture_settings_command", std::move(deep)),
              std::make_pair(false, std::string(R"("invalid args `settings` for command )"
                                                R"(`save_capture_settings_command`: )"
                                                R"(recursion limit exceeded")")));
    EXPECT_TRUE(autostart.set_calls.empty());
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(SettingsCommands, StatusesBeforeAnyAreEmptyAndCancelWithoutARecordingIsHarmless) {
    // No hook is installed in this test, so there are no statuses to list. The cancel command
    // needs no arguments and accepts a raw body as well as JSON.
    EXPECT_EQ(call("get_hotkey_statuses"), std::make_pair(true, std::string("[]")));
    EXPECT_EQ(call("cancel_hotkey_recording_command", RawBody{}),
              std::make_pair(true, std::string("null")));
}

TEST_F(SettingsCommands, RecordingAnswersTheChordOrNullAfterACancel) {
    install_keyboard_hook(app, default_hotkey_settings());
    keys.foreground_own = true;
    std::thread first = call_task("record_hotkey_command");
    // Wait until the recording is running, or the press could come too early and the join would
    // then hang.
    keys.wait_recordings_started(1);
    // The held modifiers are set before the press, since the chord is made from both: Alt and 0x4B
    // give Alt+K.
    keys.modifiers_down = static_cast<uint32_t>(Modifier::Alt);
    keys.press(0x4B);
    first.join();
    EXPECT_EQ(task_answer, std::make_pair(true, std::string(R"("Alt+K")")));

    std::thread second = call_task("record_hotkey_command");
    // The count runs over the whole test, so the second recording is number 2. task_answer still
    // holds Alt+K here and has to be overwritten: the cancel call and the cancelled recording each
    // give a null of their own.
    keys.wait_recordings_started(2);
    EXPECT_EQ(call("cancel_hotkey_recording_command"), std::make_pair(true, std::string("null")));
    second.join();
    EXPECT_EQ(task_answer, std::make_pair(true, std::string("null")));
}

}  // namespace
}  // namespace kestrova
