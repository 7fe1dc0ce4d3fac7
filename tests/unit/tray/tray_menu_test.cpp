#include "tray/tray_menu.h"

#include <gtest/gtest.h>

#include "exit/orderly_exit.h"
#include "fakes/fake_keys.h"
#include "fakes/fake_tray.h"
#include "handle/app.h"
#include "hotkeys/keyboard_hook.h"
#include "support/temp_dir.h"
#include "system/log.h"
#include "tray/tray_icon.h"
#include "unit/events/recording_shell.h"

namespace kestrova {
namespace {

using test::read_file;

class TrayMenu : public ::testing::Test {
  protected:
    TrayMenu() {
        log_init(logs.path());
        app.shell = &shell;
        app.keys = &keys;
        app.tray_service = &trays;
    }
    // The body runs before the members are destroyed, so the log file is closed while its folder
    // still stands, and the next test can open a log of its own.
    ~TrayMenu() override { log_close_for_tests(); }

    bool logged(const std::string& line) {
        return read_file(logs / "kestrova.log").find(line) != std::string::npos;
    }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        // Follows the order of kTrayItemIds, which leaves the separator out: the menu has six
        // entries, this list five texts.
        for (const auto id : kTrayItemIds) {
            out.push_back(trays.tray()->text_of(std::string(id)));
        }
        return out;
    }

    test::TempDir logs;
    test::RecordingShell shell;
    test::FakeKeySource keys;
    test::FakeTrayService trays;
    // Declared last and therefore destroyed first, before the shell, keys and tray service it
    // points to.
    App app;
};

TEST_F(TrayMenu, IsBuiltInTheSettingsLanguageWithTheSeparatorBeforeQuit) {
    ASSERT_TRUE(build_tray(app, AppLocale::Uk));
    ASSERT_NE(app.tray_menu_items, nullptr);
    const auto menu = trays.tray()->menu();
    ASSERT_EQ(menu.size(), 6u);
    EXPECT_TRUE(menu[4].is_separator());
    EXPECT_EQ(menu[5].id, "quit");
    EXPECT_EQ(texts(), (std::vector<std::string>{"Зробити скриншот", "Записати відео", "Історія",
                                                 "Налаштування", "Вихід"}));
    const TrayIcon& icon = trays.tray()->icon();
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.rgba.size(), 32u * 32u * 4u);
    // Pixels are four bytes each, row by row, with alpha last. Byte 3 is the alpha of the first
    // pixel; row 16, column 2 is pixel 16 * 32 + 2 = 514, so its alpha is byte 514 * 4 + 3 = 2059.
    EXPECT_EQ(icon.rgba[3], 0);                        // a transparent corner
    EXPECT_EQ(icon.rgba[(16 * 32 + 2) * 4 + 3], 255);  // an opaque edge
}

TEST_F(TrayMenu, LabelsPerLocale) {
    EXPECT_EQ(tray_labels(AppLocale::Ru)[3], "Настройки");
    EXPECT_EQ(tray_labels(AppLocale::Uk)[3], "Налаштування");
    EXPECT_EQ(tray_labels(AppLocale::En)[3], "Settings");
    EXPECT_EQ(tray_labels(AppLocale::En)[0], "Take screenshot");
    EXPECT_EQ(tray_labels(AppLocale::Ru)[4], "Выход");
}

TEST_F(TrayMenu, AFailedBuildEndsWithTheShellsError) {
    trays.fail_creation("no icon");
    const auto built = build_tray(app, AppLocale::Ru);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), "no icon");
    // The items stay unset after a failed build, so a non-null pointer means there is a menu to
    // relabel.
    EXPECT_EQ(app.tray_menu_items, nullptr);
}

TEST_F(TrayMenu, RelabelStopsAtTheFirstFailure) {
    ASSERT_TRUE(build_tray(app, AppLocale::Ru));
    ASSERT_TRUE(relabel_tray_menu(*app.tray_menu_items, AppLocale::En));
    EXPECT_EQ(texts(), (std::vector<std::string>{"Take screenshot", "Record video", "History",
                                                 "Settings", "Quit"}));
    // Relabelling goes item by item without rolling back: the two items before "history" already
    // have their Ukrainian text when it fails, and the ones from there on keep the English.
    trays.tray()->fail_relabel_of("history", "menu is gone");
    const auto relabelled = relabel_tray_menu(*app.tray_menu_items, AppLocale::Uk);
    ASSERT_FALSE(relabelled);
    EXPECT_EQ(relabelled.error(), "menu is gone");
    EXPECT_EQ(texts(), (std::vector<std::string>{"Зробити скриншот", "Записати відео", "History",
                                                 "Settings", "Quit"}));
}

TEST_F(TrayMenu, NavigationItemsShowMainThenAnnounceThePage) {
    ASSERT_TRUE(build_tray(app, AppLocale::Ru));
    trays.tray()->choose("history");
    trays.tray()->choose("settings");
    EXPECT_EQ(shell.calls, (std::vector<std::string>{"show main", "unminimize main", "focus main",
                                                     "emit kestrova://navigate-history",
                                                     "show main", "unminimize main", "focus main",
                                                     "emit kestrova://navigate-settings"}));
    EXPECT_EQ(shell.emitted[0].payload, "null");
    EXPECT_TRUE(logged("INFO Showing and focusing main window"));

    shell.calls.clear();
    shell.emit_error = "no page";
    trays.tray()->choose("history");  // a failed emit is ignored
    // Three window calls and the attempted emit: the window is shown even though the page cannot
    // be told.
    EXPECT_EQ(shell.calls.size(), 4u);
}

TEST_F(TrayMenu, QuitStopsTheKeyboardHookAndExitsWithZero) {
    ASSERT_TRUE(build_tray(app, AppLocale::Ru));
    // Gives the quit a running hook to stop; the stop is already counted when choose() returns,
    // before the posted end of the loop is run.
    install_keyboard_hook(app, default_hotkey_settings());
    trays.tray()->choose("quit");
    EXPECT_TRUE(logged("INFO Exiting Kestrova"));
    EXPECT_EQ(keys.stop_calls, 1);
    // The exit's own thread hands the end of the loop back to the main thread.
    ASSERT_TRUE(shell.wait_posted(1));
    shell.run_posted();
    EXPECT_EQ(shell.exit_code, 0);
    EXPECT_TRUE(settle_after_event_loop(app));

    shell.calls.clear();
    // The exit stays marked as under way after it has settled, so a second quit posts nothing and
    // navigation leaves the window alone.
    trays.tray()->choose("quit");
    trays.tray()->choose("history");
    EXPECT_TRUE(shell.calls.empty()) << "no item does anything once the program exits";
    EXPECT_TRUE(shell.posted.empty());
}

TEST_F(TrayMenu, CaptureItemsAreLoggedAndOtherIdsIgnored) {
    ASSERT_TRUE(build_tray(app, AppLocale::Ru));
    trays.tray()->choose("capture-area");
    trays.tray()->choose("capture-video");
    // Ids are matched with case: "Quit" is not "quit", so no exit code appears.
    trays.tray()->choose("Quit");
    EXPECT_TRUE(logged("INFO Tray capture trigger: CaptureArea"));
    EXPECT_TRUE(logged("INFO Tray capture trigger: RecordVideo"));
    EXPECT_TRUE(shell.calls.empty());
    EXPECT_FALSE(shell.exit_code);
}

}  // namespace
}  // namespace kestrova
