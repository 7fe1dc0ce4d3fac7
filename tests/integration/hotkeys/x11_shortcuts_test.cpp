// The global shortcuts over the X server: chords sent with xdotool reach their action once,
// a chord another client holds is a conflict, new settings move the grabs, and quitting gives
// every key back.

#include <unistd.h>

#include <cstdlib>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "handle/app.h"
#include "hotkeys/hotkey_manager.h"
#include "hotkeys/keyboard_hook.h"
#include "integration/capture/private_x_server.h"
#include "platform/x11/key_source.h"
#include "support/temp_dir.h"
#include "system/log.h"
#include "unit/events/recording_shell.h"

// Xlib's macros (None, Bool, …) clash with GoogleTest's names, so it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "platform/x11/x_error_trap.h"

namespace kestrova {
namespace {

using test::read_file;

void xdotool(const std::string& arguments) {
    ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << arguments;
}

void send_keys(const std::string& chord) {
    xdotool("key " + chord);
}

class X11Shortcuts : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server.started()) << "Xvfb did not start";
        server.make_process_display();
        log_init(logs.path());
        app.shell = &shell;
        app.keys = keys.get();
    }
    void TearDown() override {
        uninstall_keyboard_hook(*app.keyboard_hook);
        log_close_for_tests();
    }

    std::string log_text() { return read_file(logs / "kestrova.log"); }

    // Sends the chord and expects exactly one action on the main thread, logged with `text`.
    void expect_fires(const std::string& chord, const std::string& text) {
        SCOPED_TRACE(chord);
        const size_t before = shell.posted_count();
        send_keys(chord);
        ASSERT_TRUE(shell.wait_posted(before + 1));
        shell.run_posted();
        EXPECT_NE(log_text().find("[hotkeys] " + text + " pressed"), std::string::npos);
    }

    // Sends the chord and a marker chord behind it; only the marker may arrive.
    void expect_silent(const std::string& chord, const std::string& marker) {
        SCOPED_TRACE(chord);
        shell.run_posted();
        send_keys(chord);
        send_keys(marker);
        ASSERT_TRUE(shell.wait_posted(1));
        EXPECT_EQ(shell.posted_count(), 1u);
        shell.run_posted();
    }

    std::vector<HotkeyStatusKind> kinds() {
        std::vector<HotkeyStatusKind> out;
        for (const auto& status : app.hotkey_state->snapshot()) {
            out.push_back(status.status);
        }
        return out;
    }

    // A display of the test's own: grabs, focus and sent keys of tests running side by side on
    // a shared server would otherwise reach these tests' windows and shortcuts.
    test::PrivateXServer server{"640x480x24"};
    test::TempDir logs;
    test::RecordingShell shell;
    std::unique_ptr<KeySource> keys = make_x11_key_source();
    App app;
};

TEST_F(X11Shortcuts, EachDefaultChordReachesItsActionOnce) {
    install_keyboard_hook(app, default_hotkey_settings());
    ASSERT_EQ(kinds(), std::vector<HotkeyStatusKind>(4, HotkeyStatusKind::Registered));
    expect_fires("Print", "PrintScreen");
    expect_fires("ctrl+Print", "Ctrl+PrintScreen");
    expect_fires("alt+Print", "Alt+PrintScreen");
    expect_fires("shift+Print", "Shift+PrintScreen");
    EXPECT_EQ(shell.posted_count(), 0u);
}

TEST_F(X11Shortcuts, AChordAnotherClientGrabbedFirstIsAConflict) {
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const KeyCode print = XKeysymToKeycode(other, XK_Print);
    XGrabKey(other, print, ShiftMask, DefaultRootWindow(other), False, GrabModeAsync,
             GrabModeAsync);
    XSync(other, False);

    install_keyboard_hook(app, default_hotkey_settings());
    EXPECT_EQ(kinds(), (std::vector{HotkeyStatusKind::Registered, HotkeyStatusKind::Registered,
                                    HotkeyStatusKind::Registered, HotkeyStatusKind::Conflict}));
    EXPECT_NE(log_text().find("ERROR [hotkeys] RecordVideo (Shift+PrintScreen) is not available: "
                              "XGrabKey failed with X error 10"),
              std::string::npos);
    expect_fires("Print", "PrintScreen");
    XCloseDisplay(other);
}

TEST_F(X11Shortcuts, ChangedSettingsMoveTheGrabs) {
    install_keyboard_hook(app, default_hotkey_settings());
    HotkeySettings changed = default_hotkey_settings();
    changed.capture_area = "Ctrl+Shift+K";
    apply_hotkey_status(app, changed);
    expect_silent("Print", "ctrl+Print");
    expect_fires("ctrl+shift+k", "Ctrl+Shift+K");
}

TEST_F(X11Shortcuts, EnterIsBothEnterKeys) {
    HotkeySettings settings = default_hotkey_settings();
    settings.capture_area = "Ctrl+Enter";
    install_keyboard_hook(app, settings);
    expect_fires("ctrl+Return", "Ctrl+Enter");
    expect_fires("ctrl+KP_Enter", "Ctrl+Enter");
}

TEST_F(X11Shortcuts, AfterQuitEveryKeyIsFreeForOthers) {
    install_keyboard_hook(app, default_hotkey_settings());
    uninstall_keyboard_hook(*app.keyboard_hook);
    EXPECT_NE(log_text().find("INFO [hotkeys] keyboard hook released"), std::string::npos);
    send_keys("Print");

    // Another client can now grab the chord the hook held.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    {
        XErrorTrap trap(other);
        XGrabKey(other, XKeysymToKeycode(other, XK_Print), 0, DefaultRootWindow(other), False,
                 GrabModeAsync, GrabModeAsync);
        EXPECT_EQ(trap.sync_error(), 0);
    }
    XCloseDisplay(other);
    EXPECT_EQ(shell.posted_count(), 0u);
}

TEST_F(X11Shortcuts, WithoutAnXServerEveryActionIsAConflict) {
    const std::string display = std::getenv("DISPLAY");
    ::unsetenv("DISPLAY");
    install_keyboard_hook(app, default_hotkey_settings());
    ::setenv("DISPLAY", display.c_str(), 1);
    EXPECT_EQ(kinds(), std::vector<HotkeyStatusKind>(4, HotkeyStatusKind::Conflict));
    EXPECT_NE(log_text().find("ERROR [hotkeys] keyboard hook failed: XOpenDisplay returned null "
                              "(display )"),
              std::string::npos);
    // Nothing can be claimed afterwards either.
    apply_hotkey_status(app, default_hotkey_settings());
    EXPECT_EQ(kinds(), std::vector<HotkeyStatusKind>(4, HotkeyStatusKind::Conflict));
}

// A top-level window of this process (or of another one) with the input focus.
class FocusedWindow {
  public:
    explicit FocusedWindow(unsigned long pid) : display_(XOpenDisplay(nullptr)) {
        window_ =
            XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 100, 0, 0, 0);
        const Atom wm_pid = XInternAtom(display_, "_NET_WM_PID", False);
        XChangeProperty(display_, window_, wm_pid, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&pid), 1);
        XSelectInput(display_, window_, StructureNotifyMask);
        XMapWindow(display_, window_);
        XEvent event;
        do {
            XNextEvent(display_, &event);
        } while (event.type != MapNotify);
        XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
        XSync(display_, False);
    }
    ~FocusedWindow() {
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }

    // Waits up to 5 s until some client holds the whole keyboard (`taken`) or none does; gives
    // whether it came to that.
    bool keyboard_comes_to(bool taken) {
        for (int i = 0; i < 100 && keyboard_taken() != taken; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return keyboard_taken() == taken;
    }

    // True once some client holds the whole keyboard.
    bool keyboard_taken() {
        const int status =
            XGrabKeyboard(display_, window_, False, GrabModeAsync, GrabModeAsync, CurrentTime);
        if (status == GrabSuccess) {
            XUngrabKeyboard(display_, CurrentTime);
        }
        XSync(display_, False);
        return status == AlreadyGrabbed;
    }

  private:
    Display* display_;
    Window window_;
};

TEST_F(X11Shortcuts, TheRecorderTakesTheKeyboardOnlyWhileTheProgramIsInFront) {
    install_keyboard_hook(app, default_hotkey_settings());
    {
        FocusedWindow foreign(1);  // a window of another process
        auto recorded = std::async(std::launch::async, [&] {
            return record_shortcut(*app.keyboard_hook, std::chrono::milliseconds(1500));
        });
        expect_fires("Print", "PrintScreen");  // captured as usual; the recording waits
        EXPECT_FALSE(foreign.keyboard_taken());
        EXPECT_EQ(recorded.get(), std::nullopt);
    }
    FocusedWindow own(static_cast<unsigned long>(::getpid()));
    auto recorded = std::async(std::launch::async, [&] {
        return record_shortcut(*app.keyboard_hook, std::chrono::seconds(10));
    });
    ASSERT_TRUE(own.keyboard_comes_to(true));
    send_keys("ctrl+j");  // no shortcut: only the keyboard grab brings it to the recorder
    EXPECT_EQ(recorded.get(), "Ctrl+J");
    shell.run_posted();
    EXPECT_EQ(log_text().find("Ctrl+J pressed"), std::string::npos);
    EXPECT_TRUE(own.keyboard_comes_to(false));  // given back once the recording is over
}

TEST_F(X11Shortcuts, ARecordedChordFiresOnItsNextPressThoughItsModifiersCameUpFirst) {
    install_keyboard_hook(app, default_hotkey_settings());
    {
        FocusedWindow own(static_cast<unsigned long>(::getpid()));
        auto recorded = std::async(std::launch::async, [&] {
            return record_shortcut(*app.keyboard_hook, std::chrono::seconds(10));
        });
        ASSERT_TRUE(own.keyboard_comes_to(true));
        // xdotool lets Ctrl go before J: the keyboard must stay taken until J is up as well.
        send_keys("ctrl+j");
        ASSERT_EQ(recorded.get(), "Ctrl+J");
    }
    HotkeySettings changed = default_hotkey_settings();
    changed.capture_area = "Ctrl+J";
    apply_hotkey_status(app, changed);
    FocusedWindow foreign(1);
    expect_fires("ctrl+j", "Ctrl+J");
}

TEST_F(X11Shortcuts, AModifierReleasedOnceTheKeyboardWentBackDoesNotJoinTheNextShortcut) {
    install_keyboard_hook(app, default_hotkey_settings());
    {
        FocusedWindow own(static_cast<unsigned long>(::getpid()));
        auto recorded = std::async(std::launch::async, [&] {
            return record_shortcut(*app.keyboard_hook, std::chrono::seconds(10));
        });
        ASSERT_TRUE(own.keyboard_comes_to(true));
        xdotool("keydown ctrl keydown j keyup j");
        ASSERT_EQ(recorded.get(), "Ctrl+J");
        ASSERT_TRUE(own.keyboard_comes_to(false));
        xdotool("keyup ctrl");  // reaches the window in front, not the hook
    }
    FocusedWindow foreign(1);
    expect_fires("Print", "PrintScreen");
    EXPECT_EQ(log_text().find("Ctrl+PrintScreen pressed"), std::string::npos);
}

TEST_F(X11Shortcuts, AnotherWindowComingToTheFrontEndsTheRecordingWithNothing) {
    install_keyboard_hook(app, default_hotkey_settings());
    FocusedWindow own(static_cast<unsigned long>(::getpid()));
    const auto started = std::chrono::steady_clock::now();
    auto recorded = std::async(std::launch::async, [&] {
        return record_shortcut(*app.keyboard_hook, std::chrono::seconds(20));
    });
    ASSERT_TRUE(own.keyboard_comes_to(true));
    FocusedWindow foreign(1);
    ASSERT_EQ(recorded.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(recorded.get(), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    EXPECT_FALSE(foreign.keyboard_taken());
    EXPECT_NE(log_text().find("INFO [hotkeys] recording ended: no window of the program is in "
                              "front"),
              std::string::npos);
    expect_fires("Print", "PrintScreen");  // the shortcuts work again in the other program
}

}  // namespace
}  // namespace kestrova
