// The real program's global shortcuts on an X server of the test's own, pressed with xdotool:
// each chord reaches its action once, a chord another program holds is a conflict, stored and
// saved shortcuts replace the defaults, a recording takes the next chord only while the
// program is in front, and at quit every chord is given back.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../services/child_process.h"
#include "../services/private_bus.h"
#include "../services/tray_host.h"
#include "page_inspector.h"
#include "program_on_screen.h"

// Last: Xlib defines macros (None, Status) that clash with the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace kestrova {
namespace {

using test::keyboard_taken;
using test::wait_until;

struct DefaultChord {
    std::string keys;  // as xdotool names them
    unsigned int modifiers;
    std::string text;  // as the program names it
    std::string action;
};

const std::vector<DefaultChord> kDefaultChords = {
    {"Print", 0, "PrintScreen", "CaptureArea"},
    {"ctrl+Print", ControlMask, "Ctrl+PrintScreen", "CaptureScreen"},
    {"alt+Print", Mod1Mask, "Alt+PrintScreen", "CaptureWindow"},
    {"shift+Print", ShiftMask, "Shift+PrintScreen", "RecordVideo"},
};

// Caps Lock and Num Lock in every combination: a grab must hold whatever their state.
const unsigned int kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

int g_x_error = 0;

int remember_x_error(Display*, XErrorEvent* event) {
    g_x_error = event->error_code;
    return 0;
}

// Grabs Print with `modifiers` on the root window from the test's own connection, as another
// program does; false when the server refuses it because some client holds it already.
bool grab_print(Display* display, unsigned int modifiers) {
    XSync(display, False);
    g_x_error = 0;
    const XErrorHandler previous = XSetErrorHandler(remember_x_error);
    XGrabKey(display, XKeysymToKeycode(display, XK_Print), modifiers, DefaultRootWindow(display),
             False, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    XSetErrorHandler(previous);
    return g_x_error == 0;
}

// Whether another program could take Print with `modifiers` now (the grab is let go again).
bool print_is_free(Display* display, unsigned int modifiers) {
    if (!grab_print(display, modifiers)) {
        return false;
    }
    XUngrabKey(display, XKeysymToKeycode(display, XK_Print), modifiers, DefaultRootWindow(display));
    XSync(display, False);
    return true;
}

std::string pressed(const std::string& text) {
    return "INFO [hotkeys] " + text + " pressed\n";
}

std::string dispatched(const std::string& action) {
    return "INFO Dispatching capture action: " + action + "\n";
}

class ShortcutsProgram : public test::ProgramOnScreen {
  protected:
    // Screenshots are only saved: no editor, no clipboard.
    void SetUp() override {
        ProgramOnScreen::SetUp();
        write_settings(test::kSaveLocallySettings);
    }

    // Starts the program and waits until its shortcuts are applied.
    void start(const std::vector<std::string>& extra_env = {}) {
        running.emplace(command(extra_env));
        ASSERT_TRUE(running->started());
        ASSERT_TRUE(wait_for_log("INFO [hotkeys] RecordVideo = ")) << log_text();
    }

    // Presses `keys` and waits until the program has dispatched `action` once more.
    void press_and_wait(const std::string& keys, const std::string& action) {
        const size_t before = times_logged(dispatched(action));
        ASSERT_TRUE(xdotool("key " + keys));
        ASSERT_TRUE(wait_until([&] { return times_logged(dispatched(action)) > before; }))
            << keys << "\n"
            << log_text();
    }

    // Key events reach the program in order and its actions run in order, so once a last
    // Alt+PrintScreen has been dispatched every earlier key press has had its effect.
    void settle() { press_and_wait("alt+Print", "CaptureWindow"); }

    struct SessionLines {
        size_t shown = 0;
        size_t cancelled = 0;
    };
    SessionLines session_lines() const {
        return {times_logged(test::kOverlayShown), times_logged(kSessionCancelled)};
    }
    // The area session opened after `before` comes up, takes the keyboard, and is closed with
    // Escape before anything else is pressed.
    void cancel_session(const SessionLines& before) {
        ASSERT_TRUE(wait_until([&] { return times_logged(test::kOverlayShown) > before.shown; }))
            << log_text();
        ASSERT_TRUE(xdotool("key Escape"));
        ASSERT_TRUE(wait_until([&] { return times_logged(kSessionCancelled) > before.cancelled; }))
            << log_text();
    }
    // Presses the record-video chord `keys`: it opens a video area session, which is cancelled.
    void record_video_and_cancel(const std::string& keys) {
        const SessionLines before = session_lines();
        ASSERT_NO_FATAL_FAILURE(press_and_wait(keys, "RecordVideo"));
        ASSERT_NO_FATAL_FAILURE(cancel_session(before));
    }

    static constexpr const char* kSessionCancelled = "Region capture cancelled; session released";

    // Reads the program's console until `count` lines holding `text` have gone by.
    bool console_shows(const std::string& text, int count) {
        for (int seen = 0; seen < count;) {
            const std::string line = running->read_line();
            if (line.empty()) {
                return false;
            }
            seen += line.find(text) != std::string::npos ? 1 : 0;
        }
        return true;
    }

    void end_program() {
        running->send_signal(SIGTERM);
        ASSERT_TRUE(running->wait().has_value());
    }

    std::optional<test::ChildProcess> running;
};

TEST_F(ShortcutsProgram, EachDefaultChordReachesItsActionOnce) {
    ASSERT_NO_FATAL_FAILURE(start());
    for (const DefaultChord& chord : kDefaultChords) {
        EXPECT_TRUE(logged("INFO [hotkeys] " + chord.action + " = " + chord.text + "\n"));
    }
    EXPECT_FALSE(logged("is not available")) << log_text();

    ASSERT_NO_FATAL_FAILURE(press_and_wait("ctrl+Print", "CaptureScreen"));
    EXPECT_TRUE(wait_for_log("[screen-capture] saved locally: ")) << log_text();
    ASSERT_NO_FATAL_FAILURE(press_and_wait("alt+Print", "CaptureWindow"));
    // Each area session, the recording's too, takes the keyboard until Esc closes it.
    ASSERT_NO_FATAL_FAILURE(record_video_and_cancel("shift+Print"));
    const SessionLines before_area = session_lines();
    ASSERT_NO_FATAL_FAILURE(press_and_wait("Print", "CaptureArea"));
    ASSERT_NO_FATAL_FAILURE(cancel_session(before_area));

    ASSERT_NO_FATAL_FAILURE(settle());
    for (const DefaultChord& chord : kDefaultChords) {
        const size_t expected = chord.action == "CaptureWindow" ? 2 : 1;  // settle() adds one
        EXPECT_EQ(times_logged(pressed(chord.text)), expected) << chord.text;
        EXPECT_EQ(times_logged(dispatched(chord.action)), expected) << chord.action;
    }
    ASSERT_EQ(files_in(program.pictures_folder()).size(), 1u);
    end_program();
}

TEST_F(ShortcutsProgram, AHeldChordFiresOnceAndAgainAfterItsRelease) {
    // The trace shows on the console every key event the program gets.
    ASSERT_NO_FATAL_FAILURE(start({"KESTROVA_HOOK_TRACE="}));
    // A chord whose action takes no keyboard, so that the server's repeats of the held key
    // reach the program (an area session's overlay would take them).
    ASSERT_TRUE(xdotool("keydown ctrl+Print"));
    // The first press and two of the server's repeats of the held key.
    EXPECT_TRUE(console_shows("[hotkeys] key down Ctrl+PrintScreen (vk 0x2c", 3));
    ASSERT_TRUE(xdotool("keyup ctrl+Print"));
    EXPECT_TRUE(console_shows("[hotkeys] hook vk 0x2c msg 0x3 ", 1)) << "the release of Print";
    ASSERT_NO_FATAL_FAILURE(press_and_wait("ctrl+Print", "CaptureScreen"));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(times_logged(pressed("Ctrl+PrintScreen")), 2u) << log_text();
    EXPECT_EQ(times_logged(dispatched("CaptureScreen")), 2u);
    end_program();
}

TEST_F(ShortcutsProgram, TheChordsFireWithCapsLockAndNumLockOn) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(xdotool("key Caps_Lock Num_Lock"));
    ASSERT_TRUE(wait_until([&] {
        Window root = 0, child = 0;
        int root_x = 0, root_y = 0, x = 0, y = 0;
        unsigned int state = 0;
        XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y, &x, &y,
                      &state);
        return (state & (LockMask | Mod2Mask)) == (LockMask | Mod2Mask);
    })) << "the locks did not turn on";
    ASSERT_NO_FATAL_FAILURE(press_and_wait("ctrl+Print", "CaptureScreen"));
    ASSERT_NO_FATAL_FAILURE(record_video_and_cancel("shift+Print"));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(times_logged(pressed("Ctrl+PrintScreen")), 1u) << log_text();
    EXPECT_EQ(times_logged(pressed("Shift+PrintScreen")), 1u);
    end_program();
}

TEST_F(ShortcutsProgram, TheChordsFireWhileTheProgramsOwnWindowIsInFront) {
    ASSERT_NO_FATAL_FAILURE(start());
    std::optional<test::MappedWindow> main;
    ASSERT_TRUE(wait_until([&] {
        main = test::find_top_level(display, "Kestrova");
        return main && main->viewable;
    }));
    XSetInputFocus(display, main->id, RevertToParent, CurrentTime);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    ASSERT_EQ(focus, main->id);
    ASSERT_NO_FATAL_FAILURE(press_and_wait("ctrl+Print", "CaptureScreen"));
    ASSERT_NO_FATAL_FAILURE(record_video_and_cancel("shift+Print"));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(times_logged(pressed("Ctrl+PrintScreen")), 1u) << log_text();
    EXPECT_EQ(times_logged(pressed("Shift+PrintScreen")), 1u);
    end_program();
}

TEST_F(ShortcutsProgram, ARecordingTakesTheNextChordOnlyWhileTheProgramIsInFront) {
    test::PageInspector page;
    ASSERT_NO_FATAL_FAILURE(start({page.environment()}));
    ASSERT_TRUE(page.connect()) << log_text();
    std::optional<test::MappedWindow> main;
    ASSERT_TRUE(wait_until([&] {
        main = test::find_top_level(display, "Kestrova");
        return main && main->viewable;
    }));
    const auto begin_recording = [&] {
        const size_t before = times_logged("INFO [hotkeys] recording a shortcut\n");
        const auto call = page.start("record_hotkey_command");
        EXPECT_TRUE(wait_until([&] {
            return times_logged("INFO [hotkeys] recording a shortcut\n") > before;
        })) << log_text();
        return call;
    };

    // Another program in front: the chord does its work and the recording goes on waiting.
    XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(display, False);
    const auto first = begin_recording();
    ASSERT_NO_FATAL_FAILURE(press_and_wait("ctrl+Print", "CaptureScreen"));
    EXPECT_FALSE(keyboard_taken(display));

    // The program in front: the next chord is recorded instead.
    XSetInputFocus(display, main->id, RevertToParent, CurrentTime);
    XSync(display, False);
    ASSERT_TRUE(wait_until([&] { return keyboard_taken(display); }))
        << "the recorder never took the keyboard";
    ASSERT_TRUE(xdotool("key Print"));
    EXPECT_EQ(page.finish(first), R"("PrintScreen")") << log_text();
    EXPECT_TRUE(logged("INFO [hotkeys] recorded PrintScreen\n"));

    // Esc alone records nothing, Ctrl+Esc records itself; a cancel ends the wait with nothing.
    const std::pair<std::string, std::string> presses[] = {{"Escape", "null"},
                                                           {"ctrl+Escape", R"("Ctrl+Esc")"}};
    for (const auto& [keys, answer] : presses) {
        const auto call = begin_recording();
        ASSERT_TRUE(wait_until([&] { return keyboard_taken(display); })) << keys;
        ASSERT_TRUE(xdotool("key " + keys));
        EXPECT_EQ(page.finish(call), answer) << keys;
    }
    EXPECT_TRUE(logged("INFO [hotkeys] recorded nothing (Esc)\n"));
    EXPECT_TRUE(logged("INFO [hotkeys] recorded Ctrl+Esc\n"));
    const auto cancelled = begin_recording();
    EXPECT_EQ(page.invoke("cancel_hotkey_recording_command"), "null");
    EXPECT_EQ(page.finish(cancelled), "null");
    ASSERT_TRUE(wait_until([&] { return !keyboard_taken(display); }))
        << "the recorder kept the keyboard";

    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(times_logged(pressed("PrintScreen")), 0u) << log_text();
    EXPECT_EQ(times_logged("Dispatching capture action: "), 2u);
    end_program();
}

TEST_F(ShortcutsProgram, SavedShortcutsMoveTheGrabsAtOnce) {
    test::PageInspector page;
    ASSERT_NO_FATAL_FAILURE(start({page.environment()}));
    ASSERT_TRUE(page.connect()) << log_text();
    EXPECT_EQ(page.invoke("save_capture_settings_command",
                          R"({settings: {afterCaptureAction: "save-locally",
                                         selectionConfirmationMode: "immediate", locale: "en",
                                         hotkeys: {captureArea: null, captureScreen: "Ctrl+F9",
                                                   captureWindow: "Alt+PrintScreen",
                                                   recordVideo: "ctrl+f9"}}})"),
              "null");
    EXPECT_TRUE(logged("INFO [hotkeys] CaptureScreen = Ctrl+F9\n")) << log_text();
    // Two actions on one chord: both are registered, the first in action order fires.
    EXPECT_EQ(
        page.invoke("get_hotkey_statuses"),
        R"([{"action":"capture-area","shortcut":"","status":"disabled","message":null},)"
        R"({"action":"capture-screen","shortcut":"Ctrl+F9","status":"registered","message":null},)"
        R"({"action":"capture-window","shortcut":"Alt+PrintScreen","status":"registered","message":null},)"
        R"({"action":"record-video","shortcut":"Ctrl+F9","status":"registered","message":null}])");
    EXPECT_NE(test::read_file(program.data_folder() / "settings.json").find(R"("Ctrl+F9")"),
              std::string::npos);
    for (const unsigned int modifiers : {0u, unsigned(ControlMask), unsigned(ShiftMask)}) {
        EXPECT_TRUE(print_is_free(display, modifiers)) << modifiers;
    }
    EXPECT_FALSE(print_is_free(display, Mod1Mask)) << "Alt+PrintScreen stays the program's";

    ASSERT_TRUE(xdotool("key ctrl+Print shift+Print"));
    ASSERT_NO_FATAL_FAILURE(press_and_wait("ctrl+F9", "CaptureScreen"));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(times_logged(" pressed\n"), 2u) << log_text();
    EXPECT_EQ(times_logged(pressed("Ctrl+F9")), 1u);
    EXPECT_FALSE(logged(dispatched("RecordVideo")));
    end_program();
}

TEST_F(ShortcutsProgram, AChordAnotherProgramHoldsIsAConflictAndIsClaimedOnTheNextSave) {
    ASSERT_TRUE(grab_print(display, ControlMask));
    test::PageInspector page;
    ASSERT_NO_FATAL_FAILURE(start({page.environment()}));
    ASSERT_TRUE(page.connect()) << log_text();
    EXPECT_EQ(
        page.invoke("get_hotkey_statuses"),
        R"([{"action":"capture-area","shortcut":"PrintScreen","status":"registered","message":null},)"
        R"({"action":"capture-screen","shortcut":"Ctrl+PrintScreen","status":"conflict","message":null},)"
        R"({"action":"capture-window","shortcut":"Alt+PrintScreen","status":"registered","message":null},)"
        R"({"action":"record-video","shortcut":"Shift+PrintScreen","status":"registered","message":null}])");
    const std::string refusal =
        "ERROR [hotkeys] CaptureScreen (Ctrl+PrintScreen) is not available: ";
    ASSERT_TRUE(logged(refusal)) << log_text();
    EXPECT_NE(log_text().find("BadAccess", log_text().find(refusal)), std::string::npos);
    EXPECT_EQ(times_logged("is not available"), 1u) << log_text();
    EXPECT_TRUE(logged("INFO [hotkeys] CaptureScreen = Ctrl+PrintScreen\n"));

    // Ctrl+PrintScreen goes to the program that holds it.
    ASSERT_TRUE(xdotool("key ctrl+Print"));
    ASSERT_TRUE(wait_until([&] {
        XEvent event;
        return XCheckTypedEvent(display, KeyPress, &event) &&
               event.xkey.keycode == XKeysymToKeycode(display, XK_Print);
    }));
    ASSERT_NO_FATAL_FAILURE(record_video_and_cancel("shift+Print"));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_FALSE(logged(pressed("Ctrl+PrintScreen"))) << log_text();
    EXPECT_FALSE(logged(dispatched("CaptureScreen")));
    EXPECT_TRUE(files_in(program.pictures_folder()).empty());

    // Once the other program lets go, saving the settings again claims the chord.
    XUngrabKey(display, XKeysymToKeycode(display, XK_Print), ControlMask,
               DefaultRootWindow(display));
    XSync(display, False);
    const std::string settings = page.invoke("get_capture_settings_command");
    ASSERT_EQ(settings.front(), '{') << settings;
    EXPECT_EQ(page.invoke("save_capture_settings_command", "{settings: " + settings + "}"), "null");
    EXPECT_NE(page.invoke("get_hotkey_statuses")
                  .find(R"("shortcut":"Ctrl+PrintScreen","status":"registered")"),
              std::string::npos);
    ASSERT_NO_FATAL_FAILURE(press_and_wait("ctrl+Print", "CaptureScreen"));
    end_program();
}

TEST_F(ShortcutsProgram, StoredShortcutsReplaceTheDefaultChords) {
    write_settings(R"({"afterCaptureAction": "save-locally",
                       "selectionConfirmationMode": "immediate", "locale": "en",
                       "hotkeys": {"captureArea": null, "captureScreen": "ctrl + shift + s",
                                   "captureWindow": "Alt+PrintScreen", "recordVideo": "win+F8"}})");
    test::PageInspector page;
    ASSERT_NO_FATAL_FAILURE(start({page.environment()}));
    ASSERT_TRUE(page.connect()) << log_text();
    EXPECT_EQ(
        page.invoke("get_hotkey_statuses"),
        R"([{"action":"capture-area","shortcut":"","status":"disabled","message":null},)"
        R"({"action":"capture-screen","shortcut":"Ctrl+Shift+S","status":"registered","message":null},)"
        R"({"action":"capture-window","shortcut":"Alt+PrintScreen","status":"registered","message":null},)"
        R"({"action":"record-video","shortcut":"Win+F8","status":"registered","message":null}])");
    EXPECT_TRUE(logged("INFO [hotkeys] CaptureArea = off\n")) << log_text();
    EXPECT_TRUE(logged("INFO [hotkeys] CaptureScreen = Ctrl+Shift+S\n"));
    EXPECT_TRUE(logged("INFO [hotkeys] RecordVideo = Win+F8\n"));
    // The program holds none of the default chords it no longer uses.
    for (const unsigned int modifiers : {0u, unsigned(ControlMask), unsigned(ShiftMask)}) {
        EXPECT_TRUE(print_is_free(display, modifiers)) << modifiers;
    }

    ASSERT_TRUE(xdotool("key Print ctrl+Print shift+Print"));
    ASSERT_NO_FATAL_FAILURE(press_and_wait("ctrl+shift+s", "CaptureScreen"));
    EXPECT_TRUE(wait_for_log("[screen-capture] saved locally: ")) << log_text();
    ASSERT_NO_FATAL_FAILURE(record_video_and_cancel("super+F8"));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(times_logged(pressed("Ctrl+Shift+S")), 1u) << log_text();
    EXPECT_EQ(times_logged(pressed("Win+F8")), 1u);
    EXPECT_EQ(times_logged(" pressed\n"), 3u) << "only the stored chords and Alt+PrintScreen fire";
    EXPECT_EQ(times_logged("Dispatching capture action: "), 3u);
    end_program();
}

TEST_F(ShortcutsProgram, EveryChordPassesToOtherProgramsAfterQuit) {
    test::PrivateBus bus;
    ASSERT_TRUE(bus.running());
    std::optional<test::TrayHost> host;  // a fresh one for each run, to learn of its icon
    const auto click_quit = [&] {
        for (const test::ShownItem& item : host->menu()) {
            if (item.label == "Quit") {
                return host->click(item.id);
            }
        }
        return false;
    };
    struct Way {
        std::string name;
        std::function<void()> end;
        std::optional<int> exit_code;  // none: whatever a signal gives
    };
    const Way ways[] = {
        {"SIGTERM", [&] { running->send_signal(SIGTERM); }, std::nullopt},
        {"the tray's quit", [&] { ASSERT_TRUE(click_quit()); }, 0},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        host.reset();
        host.emplace();
        ASSERT_TRUE(host->ready());
        ASSERT_NO_FATAL_FAILURE(start({"DBUS_SESSION_BUS_ADDRESS=" + bus.address()}));
        ASSERT_TRUE(wait_until([&] { return host->has_item() && host->menu().size() == 6; }));
        for (const DefaultChord& chord : kDefaultChords) {
            EXPECT_FALSE(print_is_free(display, chord.modifiers)) << chord.text << " while running";
        }
        ASSERT_NO_FATAL_FAILURE(way.end());
        const auto exit_code = running->wait();
        ASSERT_TRUE(exit_code.has_value());
        if (way.exit_code) {
            EXPECT_EQ(*exit_code, *way.exit_code);
        }
        // The server lets go of a client's grabs once it has seen the client's connection
        // close, which may come a moment after the process has ended.
        EXPECT_TRUE(wait_until([&] { return print_is_free(display, 0); }));
        for (const DefaultChord& chord : kDefaultChords) {
            for (const unsigned int lock : kLockVariants) {
                EXPECT_TRUE(print_is_free(display, chord.modifiers | lock))
                    << chord.text << " with locks " << lock;
            }
        }
        running.reset();
    }
    EXPECT_TRUE(logged("INFO Exiting Kestrova\n"));
}

}  // namespace
}  // namespace kestrova
