// The real program's tray icon as a tray host on a session bus of the test's own sees it: the
// icon registers, its menu reads in the settings' language, and each entry does its work.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../services/child_process.h"
#include "../services/private_bus.h"
#include "../services/tray_host.h"
#include "page_inspector.h"
#include "program_on_screen.h"

namespace kestrova {
namespace {

using test::wait_until;

std::string settings_in(const std::string& locale) {
    return R"({"afterCaptureAction": "save-locally", "selectionConfirmationMode": "immediate",
               "locale": ")" +
           locale + R"("})";
}

class TrayProgram : public test::ProgramOnScreen {
  protected:
    void SetUp() override {
        ProgramOnScreen::SetUp();
        ASSERT_TRUE(bus.running());
    }

    // Starts the program with `settings` under a fresh tray host and waits until its icon has
    // registered and shows its whole menu; `extra_env` as "NAME=value".
    void start(const std::string& settings, const std::vector<std::string>& extra_env = {}) {
        write_settings(settings);
        running.reset();
        host.reset();
        host.emplace();
        ASSERT_TRUE(host->ready());
        std::vector<std::string> environment = {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()};
        environment.insert(environment.end(), extra_env.begin(), extra_env.end());
        running.emplace(command(environment));
        ASSERT_TRUE(running->started());
        ASSERT_TRUE(wait_until([&] { return host->has_item(); }))
            << "the icon never registered with the tray host\n"
            << log_text();
        ASSERT_TRUE(wait_until([&] { return menu().size() == 6; })) << log_text();
    }

    std::vector<test::ShownItem> menu() { return host->menu(); }

    // Clicks the entry labelled `label`, as a user does in the tray host's menu.
    void click(const std::string& label) {
        for (const test::ShownItem& item : menu()) {
            if (item.label == label) {
                ASSERT_TRUE(host->click(item.id)) << label;
                return;
            }
        }
        FAIL() << "no menu entry " << label;
    }

    // Waits for the main window's mapping to become `viewable`.
    bool main_window_becomes(bool viewable) {
        return wait_until([&] {
            const auto main = test::find_top_level(display, "Kestrova");
            return main && main->viewable == viewable;
        });
    }

    // Hides the main window the way a user does: with the window's close button.
    void close_main_window() {
        ASSERT_TRUE(main_window_becomes(true)) << log_text();
        test::request_close(display, test::find_top_level(display, "Kestrova")->id);
        ASSERT_TRUE(main_window_becomes(false));
    }

    void end_program() {
        running->send_signal(SIGTERM);
        ASSERT_TRUE(running->wait().has_value());
    }

    test::PrivateBus bus;  // before the host and the program: both connect to it
    std::optional<test::TrayHost> host;
    std::optional<test::ChildProcess> running;
};

TEST_F(TrayProgram, TheMenuHasItsSixEntriesInTheSettingsLanguage) {
    struct Case {
        std::string settings;
        std::vector<std::string> labels;  // in menu order, the separator's empty
    };
    const Case cases[] = {
        {settings_in("en"), {"Take screenshot", "Record video", "History", "Settings", "", "Quit"}},
        {settings_in("ru"),
         {"Сделать скриншот", "Записать видео", "История", "Настройки", "", "Выход"}},
        {settings_in("uk"),
         {"Зробити скриншот", "Записати відео", "Історія", "Налаштування", "", "Вихід"}},
        // Settings that cannot be read give the Russian texts.
        {R"({"afterCaptureAction": "save-locally",)",
         {"Сделать скриншот", "Записать видео", "История", "Настройки", "", "Выход"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        ASSERT_NO_FATAL_FAILURE(start(c.settings));
        // The tray host names the icon by the product's name, in every language.
        EXPECT_EQ(host->item_text("Title"), "Kestrova");
        const auto shown = menu();
        ASSERT_EQ(shown.size(), c.labels.size());
        for (size_t i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(shown[i].label, c.labels[i]) << i;
            EXPECT_EQ(shown[i].type, i == 4 ? "separator" : "") << i;
        }
        ASSERT_NO_FATAL_FAILURE(end_program());
    }
}

TEST_F(TrayProgram, ANewLanguageRelabelsTheMenu) {
    test::PageInspector page;
    ASSERT_NO_FATAL_FAILURE(start(settings_in("en"), {page.environment()}));
    ASSERT_TRUE(page.connect()) << log_text();
    EXPECT_EQ(page.invoke("set_locale", R"({locale: "uk"})"), "null");
    const std::vector<std::string> ukrainian = {
        "Зробити скриншот", "Записати відео", "Історія", "Налаштування", "", "Вихід"};
    std::vector<std::string> labels;
    EXPECT_TRUE(wait_until([&] {
        labels.clear();
        for (const test::ShownItem& item : menu()) {
            labels.push_back(item.label);
        }
        return labels == ukrainian;
    })) << testing::PrintToString(labels);
    EXPECT_NE(test::read_file(program.data_folder() / "settings.json").find(R"("locale": "uk")"),
              std::string::npos);
    end_program();
}

TEST_F(TrayProgram, TheIconRegistersWithATrayHostThatComesLater) {
    write_settings(settings_in("en"));
    running.emplace(command({"DBUS_SESSION_BUS_ADDRESS=" + bus.address()}));
    ASSERT_TRUE(running->started());
    ASSERT_TRUE(wait_for_log("INFO Showing and focusing main window\n")) << log_text();
    host.emplace();
    ASSERT_TRUE(host->ready());
    ASSERT_TRUE(wait_until([&] { return host->has_item() && menu().size() == 6; }))
        << "the icon never registered with the tray host\n"
        << log_text();
    EXPECT_EQ(menu()[3].label, "Settings");
    end_program();
}

TEST_F(TrayProgram, SettingsAndHistoryShowTheHiddenMainWindowOnTheirView) {
    test::PageInspector page;
    ASSERT_NO_FATAL_FAILURE(start(settings_in("en"), {page.environment()}));
    ASSERT_TRUE(page.connect()) << log_text();
    const auto active_tab = [&] {
        return page.evaluate(
            "document.querySelector('.ui-tabs__item--active')?.textContent.trim()");
    };
    for (const std::string label : {"Settings", "History"}) {
        SCOPED_TRACE(label);
        ASSERT_NO_FATAL_FAILURE(close_main_window());
        const size_t shown_before = times_logged("INFO Showing and focusing main window\n");
        ASSERT_NO_FATAL_FAILURE(click(label));
        EXPECT_TRUE(main_window_becomes(true)) << log_text();
        EXPECT_TRUE(wait_until([&] {
            return times_logged("INFO Showing and focusing main window\n") > shown_before;
        })) << log_text();
        // The page hears the tray once it has wired its listeners, a moment after it loads;
        // a click before that only shows the window.
        EXPECT_TRUE(wait_until([&] {
            if (active_tab() == '"' + label + '"') {
                return true;
            }
            click(label);
            return false;
        })) << active_tab();
    }
    end_program();
}

TEST_F(TrayProgram, TheCaptureEntriesDispatchTheirActions) {
    ASSERT_NO_FATAL_FAILURE(start(settings_in("en")));

    // Each opens an area session (the recording's to choose its area), closed with Escape.
    const std::pair<std::string, std::string> entries[] = {{"Record video", "RecordVideo"},
                                                           {"Take screenshot", "CaptureArea"}};
    size_t sessions = 0;
    for (const auto& [label, action] : entries) {
        ASSERT_NO_FATAL_FAILURE(click(label));
        ASSERT_TRUE(wait_for_log("INFO Dispatching capture action: " + action + "\n"))
            << log_text();
        EXPECT_TRUE(logged("INFO Tray capture trigger: " + action + "\n"));
        ++sessions;
        ASSERT_TRUE(wait_until([&] { return times_logged(test::kOverlayShown) == sessions; }))
            << log_text();
        ASSERT_TRUE(xdotool("key Escape"));
        EXPECT_TRUE(wait_until([&] {
            return times_logged("Region capture cancelled; session released") == sessions;
        })) << log_text();
    }
    EXPECT_EQ(times_logged("Dispatching capture action: "), 2u);
    end_program();
}

TEST_F(TrayProgram, QuitReleasesTheKeyboardHookAndExitsWithZero) {
    ASSERT_NO_FATAL_FAILURE(start(settings_in("en")));
    ASSERT_NO_FATAL_FAILURE(click("Quit"));
    EXPECT_EQ(running->wait(), 0);
    EXPECT_TRUE(logged("INFO Exiting Kestrova\n")) << log_text();
    EXPECT_TRUE(logged("INFO [hotkeys] keyboard hook released\n")) << log_text();
}

TEST_F(TrayProgram, QuitEndsAShortcutRecordingThatStillWaits) {
    test::PageInspector page;
    ASSERT_NO_FATAL_FAILURE(start(settings_in("en"), {page.environment()}));
    ASSERT_TRUE(page.connect()) << log_text();
    page.start("record_hotkey_command");
    ASSERT_TRUE(wait_for_log("INFO [hotkeys] recording a shortcut\n")) << log_text();
    ASSERT_NO_FATAL_FAILURE(click("Quit"));
    EXPECT_EQ(running->wait(), 0);
    EXPECT_FALSE(logged("Task runtime shut down with work still running")) << log_text();
}

}  // namespace
}  // namespace kestrova
