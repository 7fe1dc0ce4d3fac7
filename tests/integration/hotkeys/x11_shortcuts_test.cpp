// The global shortcuts over the X server: chords sent with xdotool reach their action once,
// a chord another client holds is a conflict, new settings move the grabs, and quitting gives
// every key back.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "app/app.h"
#include "hotkeys/hotkey_manager.h"
#include "hotkeys/keyboard_hook.h"
#include "platform/x11/key_source.h"
#include "support/temp_dir.h"
#include "system/log.h"
#include "unit/events/recording_shell.h"

// Xlib's macros (None, Bool, …) clash with GoogleTest's names, so it comes last.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace kestrova {
namespace {

using test::read_file;

bool g_other_client_refused = false;

// CTest runs test processes side by side on one X server; grabs of the same chords from two of
// them would refuse each other, so these tests take turns.
class KeyboardTurn {
  public:
    KeyboardTurn() : fd_(::open("/tmp/kestrova-x11-keyboard-tests.lock", O_CREAT | O_RDWR, 0600)) {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_EX);
        }
    }
    ~KeyboardTurn() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

  private:
    int fd_;
};

void send_keys(const std::string& chord) {
    ASSERT_EQ(std::system(("xdotool key " + chord).c_str()), 0) << chord;
}

class X11Shortcuts : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "needs an X server";
        }
        log_init(logs.path());
        app.shell = &shell;
        app.keys = &keys;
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

    KeyboardTurn turn;
    test::TempDir logs;
    test::RecordingShell shell;
    X11KeySource keys;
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

TEST_F(X11Shortcuts, AfterQuitEveryKeyIsFreeForOthers) {
    install_keyboard_hook(app, default_hotkey_settings());
    uninstall_keyboard_hook(*app.keyboard_hook);
    EXPECT_NE(log_text().find("INFO [hotkeys] keyboard hook released"), std::string::npos);
    send_keys("Print");

    // Another client can now grab the chord the hook held.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    g_other_client_refused = false;
    const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) {
        g_other_client_refused = true;
        return 0;
    });
    XGrabKey(other, XKeysymToKeycode(other, XK_Print), 0, DefaultRootWindow(other), False,
             GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    XCloseDisplay(other);
    XSetErrorHandler(previous);
    EXPECT_FALSE(g_other_client_refused);
    EXPECT_EQ(shell.posted_count(), 0u);
}

}  // namespace
}  // namespace kestrova
