// The real program's main window on an X server of the test's own, its Settings view driven
// from the keyboard and mouse as a user drives it: each change lands in settings.json, the
// language relabels the page and the tray menu, the save-folder row shows the folder the
// back end resolves, and a shortcut recorded from the keyboard is saved and works at once.
//
// What the page shows is read the way a user would take it: select all and copy (the page's
// texts arrive on the clipboard, read back with xclip) and pixels of the screen. The tray menu
// is read where a tray host reads it, from the session bus. While a shortcut records, the
// program holds the keyboard, so the Hotkeys rows are read through the page's inspector.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../capture/xclip.h"
#include "../services/child_process.h"
#include "page_inspector.h"
#include "program_on_screen.h"

// Last: Xlib defines macros (None, Status) that clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::wait_until;

// The tray menu as the program exports it on the session bus, where a tray host reads it: the
// layout of the menu of the status item, labels only, from the connection `name`. Empty when
// that connection exports none. A connection need not answer calls at all (the program holds
// one that does not), so each call gets a short limit instead of the bus's 25 s.
std::string tray_menu_layout(const std::string& name) {
    return test::command_output("gdbus call --session --timeout 2 --dest " + name +
                                " --object-path /org/ayatana/NotificationItem/kestrova/Menu"
                                " --method com.canonical.dbusmenu.GetLayout -- 0 -1 \"['label']\""
                                " 2>/dev/null");
}

// The connection of `program` to the session bus that exports its tray menu; empty when none
// does (yet).
std::string tray_menu_connection(pid_t program) {
    const std::string bus = "gdbus call --session --dest org.freedesktop.DBus --object-path / ";
    const std::string names = test::command_output(bus + "--method org.freedesktop.DBus.ListNames");
    const std::regex unique_name(":[0-9]+\\.[0-9]+");
    const std::string owner = "(uint32 " + std::to_string(program) + ",)";
    for (std::sregex_iterator it(names.begin(), names.end(), unique_name), end; it != end; ++it) {
        const std::string name = it->str();
        const std::string pid =
            test::command_output(bus + "--method org.freedesktop.DBus.GetConnectionUnixProcessID " +
                                 name + " 2>/dev/null");
        if (pid.rfind(owner, 0) == 0 && !tray_menu_layout(name).empty()) {
            return name;
        }
    }
    return {};
}

// The sections of the view's sidebar, in their order there.
enum class Section { General, Capture, Hotkeys, Storage, Account, Help };
constexpr int kSectionCount = 6;

struct Language {
    const char* locale;
    int position;         // in the language list: Russian, Ukrainian, English
    const char* general;  // the General section's heading and description
    const char* tray;     // the tray menu's first entry
};

const Language kEnglish{"en", 2, "General\nLanguage, start-up, notifications and updates",
                        "'Take screenshot'"};
const Language kUkrainian{"uk", 1, "Загальні\nМова, автозапуск, сповіщення та оновлення",
                          "'Зробити скриншот'"};
const Language kRussian{"ru", 0, "Общие\nЯзык, автозапуск, уведомления и обновления",
                        "'Сделать скриншот'"};

// The Capture and Storage sections' headings and the start of their descriptions, in English.
constexpr const char* kCaptureHeading = "Capture\nWhat happens after you take a screenshot";
constexpr const char* kStorageHeading = "Storage\nWhere screenshots are kept";
constexpr const char* kHotkeysHeading = "Hotkeys\nKeyboard shortcuts for capture";

class SettingsViewProgram : public test::ProgramOnScreen {
  protected:
    void SetUp() override {
        ProgramOnScreen::SetUp();
        fs::create_directories(own_folder);
        write_settings(json{{"afterCaptureAction", "open-editor"},
                            {"selectionConfirmationMode", "immediate"},
                            {"locale", "en"},
                            {"saveDirectory", own_folder.string()}}
                           .dump());
    }

    // Starts the program, waits for its page and opens the Settings tab from the keyboard.
    void open_settings(test::ChildProcess& running) {
        ASSERT_TRUE(running.started());
        std::optional<test::MappedWindow> main;
        ASSERT_TRUE(wait_until([&] {
            main = test::find_top_level(display, "Kestrova");
            return main && main->viewable;
        })) << log_text();
        window = *main;
        // The page mounts once its settings are loaded; its header is the first thing it paints.
        ASSERT_TRUE(wait_until([&] { return window_pixel(300, 26) == kPanelColour; }))
            << log_text();
        ASSERT_TRUE(xdotool("search --onlyvisible --name '^Kestrova$' windowfocus --sync"));
        // The header's tabs come first in the page's focus order: Editor, History, Settings.
        press("Tab Tab Tab space");
        ASSERT_TRUE(wait_until([&] { return window_pixel(100, 400) == kPanelColour; }))
            << "the Settings view's sidebar never appeared";
        ASSERT_TRUE(wait_for_page_text(kEnglish.general)) << page_text();
    }

    // A click on a sidebar entry shows its section; a click on the empty space right of the
    // section then clears the text selection that reading the page left and starts the focus
    // order again at the view's beginning: the six sidebar entries, then the section's controls.
    void open_section(Section section, const std::string& heading) {
        ASSERT_TRUE(click(60, 112 + 32 * static_cast<int>(section)));
        ASSERT_TRUE(wait_for_page_text(heading)) << page_text();
        ASSERT_TRUE(click(1060, 560));
    }
    // Moves the keyboard focus to the `n`-th control of the open section (counting from 1).
    void focus_control(int n) const {
        std::string keys;
        for (int i = 0; i < kSectionCount + n; ++i) {
            keys += "Tab ";
        }
        press(keys);
    }

    void choose_language(const Language& from, const Language& to) {
        ASSERT_NO_FATAL_FAILURE(open_section(Section::General, from.general));
        focus_control(1);
        const int steps = to.position - from.position;
        std::string keys = "Return ";
        for (int i = 0; i < std::abs(steps); ++i) {
            keys += steps > 0 ? "Down " : "Up ";
        }
        press(keys + "Return");
    }

    // The page's own texts, as a user copies them: select all, copy, read the clipboard.
    std::string page_text() const {
        xdotool("key ctrl+a ctrl+c");
        return test::xclip_output(server.display_name(), "UTF8_STRING");
    }
    bool wait_for_page_text(const std::string& text) const {
        return wait_until([&] { return page_text().find(text) != std::string::npos; });
    }

    json saved_settings() const {
        return json::parse(test::read_file(program.data_folder() / "settings.json"), nullptr,
                           false);
    }
    bool wait_for_saved(const std::string& key, const json& value) const {
        return wait_until([&] {
            const json saved = saved_settings();
            return saved.is_object() && saved.contains(key) && saved[key] == value;
        });
    }

    bool press(const std::string& keys) const { return xdotool("key --delay 40 " + keys); }
    bool click(int x, int y) const {
        return xdotool("mousemove " + std::to_string(window.x + x) + " " +
                       std::to_string(window.y + y) + " click 1");
    }
    // Pixels of the screen in the main window's coordinates, as 0xRRGGBB.
    std::vector<uint32_t> window_pixels(int x, int y, int width, int height) const {
        std::vector<uint32_t> pixels;
        XImage* image = XGetImage(display, DefaultRootWindow(display), window.x + x, window.y + y,
                                  width, height, AllPlanes, ZPixmap);
        if (!image) {
            return pixels;
        }
        for (int row = 0; row < height; ++row) {
            for (int column = 0; column < width; ++column) {
                pixels.push_back(uint32_t(XGetPixel(image, column, row) & 0xffffff));
            }
        }
        XDestroyImage(image);
        return pixels;
    }
    uint32_t window_pixel(int x, int y) const {
        const auto pixels = window_pixels(x, y, 1, 1);
        return pixels.empty() ? 0 : pixels[0];
    }
    // The sidebar's title: it changes with the language and never carries a focus ring or a
    // text selection.
    std::vector<uint32_t> sidebar_title() const { return window_pixels(18, 68, 160, 16); }

    // The background of the header and the sidebar (the page's panels).
    static constexpr uint32_t kPanelColour = 0x181a1d;

    const fs::path own_folder = program.home / "Shots";
    test::MappedWindow window;
};

TEST_F(SettingsViewProgram, TheLanguageRelabelsThePageAndTheTrayAndIsSaved) {
    test::ChildProcess running(command());
    ASSERT_NO_FATAL_FAILURE(open_settings(running));
    std::string tray;
    ASSERT_TRUE(wait_until([&] { return !(tray = tray_menu_connection(running.pid())).empty(); }))
        << "no tray menu on the session bus";
    EXPECT_NE(tray_menu_layout(tray).find(kEnglish.tray), std::string::npos)
        << tray_menu_layout(tray);

    const Language* shown = &kEnglish;
    for (const Language* next : {&kUkrainian, &kEnglish, &kRussian}) {
        SCOPED_TRACE(next->locale);
        const auto title_before = sidebar_title();
        ASSERT_NO_FATAL_FAILURE(choose_language(*shown, *next));
        shown = next;
        ASSERT_TRUE(wait_for_saved("locale", next->locale))
            << test::read_file(program.data_folder() / "settings.json");
        // The file is written after the page has switched; the picture waits for the repaint.
        ASSERT_TRUE(wait_until([&] { return sidebar_title() != title_before; }));
        keep_screenshot(std::string("settings-view-") + next->locale);
        // The copy reaches the clipboard a moment after the keys: read until it holds the text.
        EXPECT_TRUE(wait_for_page_text(next->general)) << page_text();
        EXPECT_TRUE(wait_until([&] {
            return tray_menu_layout(tray).find(next->tray) != std::string::npos;
        })) << tray_menu_layout(tray);
    }
    const json saved = saved_settings();
    EXPECT_EQ(saved["afterCaptureAction"], "open-editor");
    EXPECT_EQ(saved["saveDirectory"], own_folder.string());

    running.send_signal(SIGTERM);
    EXPECT_TRUE(running.wait().has_value());
}

TEST_F(SettingsViewProgram, ChoicesMadeInTheViewAreSavedWholeAndTheFolderRowFollowsTheBackEnd) {
    test::ChildProcess running(command());
    ASSERT_NO_FATAL_FAILURE(open_settings(running));

    // General: the launch switch, then the notifications switch.
    ASSERT_NO_FATAL_FAILURE(open_section(Section::General, kEnglish.general));
    focus_control(3);
    press("space");
    ASSERT_TRUE(wait_for_saved("notificationsEnabled", false));

    // Capture: the focus enters the radio group at the chosen action; an arrow picks the next.
    ASSERT_NO_FATAL_FAILURE(open_section(Section::Capture, kCaptureHeading));
    focus_control(1);
    press("Down");
    ASSERT_TRUE(wait_for_saved("afterCaptureAction", "copy-image-to-clipboard"));

    // Storage: the folder row shows the chosen folder; Reset goes back to the one the back end
    // resolves by default.
    ASSERT_NO_FATAL_FAILURE(open_section(Section::Storage, kStorageHeading));
    EXPECT_TRUE(wait_for_page_text("Save folder\n" + own_folder.string() + "\n")) << page_text();
    focus_control(3);  // keep-local switch, Choose folder, Reset folder
    press("Return");
    ASSERT_TRUE(wait_for_saved("saveDirectory", nullptr));
    EXPECT_TRUE(wait_for_page_text("Save folder\n" + program.pictures_folder().string() + "\n"))
        << page_text();

    const json saved = saved_settings();
    EXPECT_EQ(saved["locale"], "en");
    EXPECT_EQ(saved["keepLocal"], true);
    EXPECT_EQ(saved["launchAtLogin"], false);
    EXPECT_EQ(saved["selectionConfirmationMode"], "immediate");
    EXPECT_EQ(saved["notificationsEnabled"], false);
    EXPECT_EQ(saved["hotkeys"]["recordVideo"], "Shift+PrintScreen");

    running.send_signal(SIGTERM);
    EXPECT_TRUE(running.wait().has_value());
}

TEST_F(SettingsViewProgram, TurningKeepLocalOffMovesTheSaveLocallyActionToTheClipboard) {
    write_settings(R"({"afterCaptureAction": "save-locally",
                       "selectionConfirmationMode": "manual", "locale": "en"})");
    test::ChildProcess running(command());
    ASSERT_NO_FATAL_FAILURE(open_settings(running));

    ASSERT_NO_FATAL_FAILURE(open_section(Section::Storage, kStorageHeading));
    focus_control(1);
    press("space");
    ASSERT_TRUE(wait_for_saved("keepLocal", false));
    EXPECT_EQ(saved_settings()["afterCaptureAction"], "copy-image-to-clipboard")
        << "one save changes both";
    EXPECT_EQ(saved_settings()["selectionConfirmationMode"], "manual");
    EXPECT_TRUE(wait_until([&] { return page_text().find("Save folder") == std::string::npos; }))
        << "without local copies the folder row is gone: " << page_text();

    ASSERT_NO_FATAL_FAILURE(open_section(Section::Capture, kCaptureHeading));
    EXPECT_NE(page_text().find("Save to computer\nTurn on «Keep screenshots on this computer»"),
              std::string::npos)
        << page_text();

    running.send_signal(SIGTERM);
    EXPECT_TRUE(running.wait().has_value());
}

TEST_F(SettingsViewProgram, StartAtLoginWritesTheAutostartEntryAndARefusedChangeIsTakenBack) {
    // A file where the config folder belongs: the autostart entry cannot be written.
    const fs::path config = program.home / "config";
    test::write_file(config, "");
    const std::string before = test::read_file(program.data_folder() / "settings.json");
    test::ChildProcess running(command());
    ASSERT_NO_FATAL_FAILURE(open_settings(running));

    ASSERT_NO_FATAL_FAILURE(open_section(Section::General, kEnglish.general));
    focus_control(2);
    press("space");
    // The error toast's marker, at the left edge of the toast in the bottom right corner.
    EXPECT_TRUE(wait_until([&] { return window_pixel(840, 620) == 0xff5c68; })) << "no error toast";
    keep_screenshot("settings-view-refused-change");
    EXPECT_EQ(test::read_file(program.data_folder() / "settings.json"), before);

    // The switch went back to off, so the same key asks for "on" again, and now it can be.
    fs::remove(config);
    press("space");
    ASSERT_TRUE(wait_for_saved("launchAtLogin", true)) << log_text();
    const std::string entry = test::read_file(config / "autostart" / "kestrova.desktop");
    EXPECT_NE(entry.find("Exec="), std::string::npos) << entry;
    EXPECT_TRUE(logged("INFO [autostart] enabled"));

    running.send_signal(SIGTERM);
    EXPECT_TRUE(running.wait().has_value());
}

// A window of another program, given the input focus.
class ForeignWindow {
  public:
    explicit ForeignWindow(Display* display) : display_(display) {
        window_ =
            XCreateSimpleWindow(display, DefaultRootWindow(display), 40, 40, 200, 100, 0, 0, 0);
        XMapWindow(display, window_);
        XSync(display, False);
        wait_until([&] {
            XWindowAttributes attributes;
            return XGetWindowAttributes(display, window_, &attributes) &&
                   attributes.map_state == IsViewable;
        });
        XSetInputFocus(display, window_, RevertToPointerRoot, CurrentTime);
        XSync(display, False);
    }
    ~ForeignWindow() {
        XDestroyWindow(display_, window_);
        XSync(display_, False);
    }

  private:
    Display* display_;
    Window window_;
};

// The Hotkeys section of the program started with its page inspector.
class HotkeysSectionProgram : public SettingsViewProgram {
  protected:
    // The row of each action as a user sees it: the shortcut box, the status and the buttons.
    struct Row {
        std::string shortcut;
        std::string status;
        std::vector<std::string> buttons;
        bool operator==(const Row&) const = default;
    };
    friend std::ostream& operator<<(std::ostream& out, const Row& row) {
        out << row.shortcut << " | " << row.status << " |";
        for (const auto& button : row.buttons) {
            out << " " << button;
        }
        return out;
    }

    // Starts the program, opens the Hotkeys section and waits until the back end's statuses
    // for the four actions are shown.
    void open_hotkeys(test::ChildProcess& running) {
        ASSERT_NO_FATAL_FAILURE(open_settings(running));
        ASSERT_TRUE(page.connect()) << log_text();
        ASSERT_NO_FATAL_FAILURE(open_section(Section::Hotkeys, kHotkeysHeading));
        ASSERT_TRUE(wait_until([&] {
            for (int n = 0; n < 4; ++n) {
                if (row(n).status != "Active") {
                    return false;
                }
            }
            return true;
        })) << row(0);
    }

    Row row(int n) {
        const std::string answer = page.evaluate(
            "(() => { const row = document.querySelectorAll('.settings-row--hotkey')[" +
            std::to_string(n) +
            "]; return [row.querySelector('kbd').textContent.trim(),"
            " row.querySelector('.hotkey-binding__status').textContent.trim(),"
            " ...[...row.querySelectorAll('.ui-button')].map((b) => b.textContent.trim())] })()");
        const json parts = json::parse(answer, nullptr, false);
        if (!parts.is_array() || parts.size() < 2) {
            return {"no row: " + answer, "", {}};
        }
        return {parts[0], parts[1], {parts.begin() + 2, parts.end()}};
    }

    // Clicks the row's button with this text, as the mouse does.
    void click_button(int n, const std::string& text) {
        const json centre = json::parse(
            page.evaluate(
                "(() => { const button = [...document.querySelectorAll("
                "'.settings-row--hotkey')[" +
                std::to_string(n) +
                "].querySelectorAll('.ui-button')].find((b) => b.textContent.trim() === " +
                json(text).dump() +
                "); const r = button.getBoundingClientRect();"
                " return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)] })()"),
            nullptr, false);
        ASSERT_TRUE(centre.is_array()) << text;
        ASSERT_TRUE(click(centre[0], centre[1]));
    }

    // Clicks Change on the row and waits until the recorder holds the keyboard, so the next
    // chord reaches the program's recorder whatever window is in front of the page.
    void start_recording(int n) {
        const size_t before = times_logged(kRecordingStarted);
        ASSERT_NO_FATAL_FAILURE(click_button(n, "Change"));
        ASSERT_TRUE(wait_until([&] { return times_logged(kRecordingStarted) > before; }))
            << log_text();
        ASSERT_TRUE(wait_until([&] { return test::keyboard_taken(display); }))
            << "the recorder never took the keyboard";
        EXPECT_EQ(row(n).shortcut, "Press a shortcut…");
    }

    bool wait_for_saved_shortcut(const std::string& key, const json& value) const {
        return wait_until([&] {
            const json saved = saved_settings();
            return saved.is_object() && saved["hotkeys"].is_object() &&
                   saved["hotkeys"].value(key, json()) == value;
        });
    }

    std::vector<std::string> command_with_inspector() const {
        return command({page.environment()});
    }

    static constexpr const char* kRecordingStarted = "INFO [hotkeys] recording a shortcut\n";
    test::PageInspector page;
};

TEST_F(HotkeysSectionProgram, ARecordedShortcutIsSavedShownAndThenWorksFromAnotherWindow) {
    test::ChildProcess running(command_with_inspector());
    ASSERT_NO_FATAL_FAILURE(open_hotkeys(running));
    EXPECT_EQ(row(0), (Row{"PrintScreen", "Active", {"Change", "Turn off"}}));

    ASSERT_NO_FATAL_FAILURE(start_recording(0));
    EXPECT_EQ(row(0), (Row{"Press a shortcut…", "Active", {"Cancel"}}));
    keep_screenshot("settings-hotkeys-recording");
    ASSERT_TRUE(press("ctrl+alt+k"));
    ASSERT_TRUE(wait_for_saved_shortcut("captureArea", "Ctrl+Alt+K")) << log_text();
    EXPECT_TRUE(wait_until([&] {
        return row(0) == Row{"Ctrl + Alt + K", "Active", {"Change", "Turn off"}};
    })) << row(0);
    EXPECT_TRUE(logged("INFO [hotkeys] recorded Ctrl+Alt+K\n"));
    EXPECT_TRUE(logged("INFO [hotkeys] CaptureArea = Ctrl+Alt+K\n")) << log_text();
    EXPECT_EQ(saved_settings()["hotkeys"]["captureScreen"], "Ctrl+PrintScreen");
    ASSERT_TRUE(wait_until([&] { return !test::keyboard_taken(display); }))
        << "the recorder kept the keyboard";

    // The new shortcut captures an area with another program in front; the old one is free.
    ForeignWindow other(display);
    ASSERT_TRUE(press("Print ctrl+alt+k"));
    EXPECT_TRUE(wait_for_log("INFO Dispatching capture action: CaptureArea\n")) << log_text();
    EXPECT_TRUE(logged("INFO [hotkeys] Ctrl+Alt+K pressed\n"));
    EXPECT_FALSE(logged("INFO [hotkeys] PrintScreen pressed"));

    running.send_signal(SIGTERM);
    EXPECT_TRUE(running.wait().has_value());
}

TEST_F(HotkeysSectionProgram, AltWinAndTheKeypadEnterAreRecordedAndATakenChordKeepsTheRecording) {
    test::ChildProcess running(command_with_inspector());
    ASSERT_NO_FATAL_FAILURE(open_hotkeys(running));

    ASSERT_NO_FATAL_FAILURE(start_recording(0));
    ASSERT_TRUE(press("shift+Print"));
    EXPECT_TRUE(wait_until([&] {
        return page.evaluate("document.querySelector('.ui-toast--warning')?.innerText") ==
               json("Shift + PrintScreen is already in use\nRecord the screen\n×").dump();
    })) << page.evaluate("document.querySelector('.ui-toast--warning')?.innerText");
    // The recording goes on: the recorder is asked for the next chord.
    EXPECT_TRUE(wait_until([&] { return times_logged(kRecordingStarted) == 2; })) << log_text();
    EXPECT_EQ(row(0).shortcut, "Press a shortcut…");
    ASSERT_TRUE(wait_until([&] { return test::keyboard_taken(display); }));
    ASSERT_TRUE(press("alt+1"));
    ASSERT_TRUE(wait_for_saved_shortcut("captureArea", "Alt+1")) << log_text();

    ASSERT_NO_FATAL_FAILURE(start_recording(1));
    ASSERT_TRUE(press("super+a"));
    ASSERT_TRUE(wait_for_saved_shortcut("captureScreen", "Win+A")) << log_text();

    // The keypad's Enter is Enter: alone it needs a modifier, with Ctrl it is saved.
    ASSERT_NO_FATAL_FAILURE(start_recording(2));
    const size_t asked = times_logged(kRecordingStarted);
    ASSERT_TRUE(press("KP_Enter"));
    EXPECT_TRUE(wait_for_log("INFO [hotkeys] recorded Enter\n")) << log_text();
    EXPECT_TRUE(wait_until([&] { return times_logged(kRecordingStarted) > asked; }));
    EXPECT_NE(page.evaluate("document.querySelector('.ui-toast--warning:last-child')?.innerText")
                  .find("Enter cannot be used"),
              std::string::npos);
    ASSERT_TRUE(wait_until([&] { return test::keyboard_taken(display); }));
    ASSERT_TRUE(press("ctrl+KP_Enter"));
    ASSERT_TRUE(wait_for_saved_shortcut("captureWindow", "Ctrl+Enter")) << log_text();
    EXPECT_TRUE(wait_until([&] { return row(2).shortcut == "Ctrl + Enter"; })) << row(2);
    EXPECT_EQ(saved_settings()["hotkeys"]["recordVideo"], "Shift+PrintScreen");

    running.send_signal(SIGTERM);
    EXPECT_TRUE(running.wait().has_value());
}

TEST_F(HotkeysSectionProgram, AnotherWindowInFrontOrFifteenSecondsWithoutAChordEndTheRecording) {
    const std::string before = test::read_file(program.data_folder() / "settings.json");
    test::ChildProcess running(command_with_inspector());
    ASSERT_NO_FATAL_FAILURE(open_hotkeys(running));
    const Row idle{"PrintScreen", "Active", {"Change", "Turn off"}};

    ASSERT_NO_FATAL_FAILURE(start_recording(0));
    {
        ForeignWindow other(display);
        EXPECT_TRUE(wait_until([&] { return row(0) == idle; }, std::chrono::seconds(5))) << row(0);
        EXPECT_TRUE(logged("INFO [hotkeys] recording ended: no window of the program is in front"));
        EXPECT_FALSE(test::keyboard_taken(display));
    }

    ASSERT_TRUE(xdotool("windowfocus --sync " + std::to_string(window.id)));
    ASSERT_NO_FATAL_FAILURE(start_recording(0));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(wait_until([&] { return row(0) == idle; }, std::chrono::seconds(25))) << row(0);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(14));
    EXPECT_TRUE(wait_until([&] { return !test::keyboard_taken(display); }));
    EXPECT_EQ(test::read_file(program.data_folder() / "settings.json"), before);

    running.send_signal(SIGTERM);
    EXPECT_TRUE(running.wait().has_value());
}

}  // namespace
}  // namespace kestrova
