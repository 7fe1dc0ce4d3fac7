// X error traps on several threads at once, while the main thread pushes and pops GDK's own
// traps: every trap sees exactly its own connection's errors, GDK's traps keep seeing theirs,
// and a chord another client holds is still a conflict afterwards.

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "handle/app.h"
#include "hotkeys/hotkey_manager.h"
#include "hotkeys/keyboard_hook.h"
#include "integration/capture/private_x_server.h"
#include "integration/services/gtk_loop.h"
#include "platform/x11/key_source.h"
#include "support/temp_dir.h"
#include "system/log.h"
#include "unit/events/recording_shell.h"

// Xlib's macros (None, Bool, …) clash with GoogleTest's names, so it comes last.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include "platform/x11/x_error_trap.h"

namespace kestrova {
namespace {

constexpr int kRounds = 100;

// A window id that no longer names a window: every request on it fails with BadWindow.
Window gone_window(Display* display) {
    const Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow(display, window);
    XSync(display, False);
    return window;
}

// Makes failing requests under traps until told to stop; counts the traps that did not get
// exactly their BadWindow (or an outer trap that got one meant for a nested trap). `share`
// serialises threads that use one connection together.
class FailingRequests {
  public:
    FailingRequests(Display* display, std::mutex& share)
        : display_(display), share_(share), gone_(gone_window(display)) {}

    void run(const std::atomic<bool>& stop) {
        for (int turn = 0; !stop; ++turn) {
            std::lock_guard lock(share_);
            XErrorTrap outer(display_);
            if (turn % 3 == 0) {
                // A nested trap takes the errors of the requests made under it.
                XErrorTrap inner(display_);
                XMapWindow(display_, gone_);
                expect(inner.sync_error(), BadWindow);
                expect(outer.sync_error(), 0);
            } else {
                XWindowAttributes attributes;
                expect(XGetWindowAttributes(display_, gone_, &attributes), 0);
                expect(outer.sync_error(), BadWindow);
            }
            ++traps_;
        }
    }

    int traps() const { return traps_; }
    int missed() const { return missed_; }

  private:
    void expect(int seen, int wanted) {
        if (seen != wanted) {
            ++missed_;
        }
    }

    Display* display_;
    std::mutex& share_;
    Window gone_;
    int traps_ = 0;
    int missed_ = 0;
};

class XErrorTraps : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server.started()) << "Xvfb did not start";
        server.make_process_display();
        ASSERT_TRUE(test::init_gtk_for_tests());
        log_init(logs.path());
        app.shell = &shell;
        app.keys = keys.get();
        other = XOpenDisplay(nullptr);
        ASSERT_NE(other, nullptr);
        // Another client holds Shift+PrintScreen, the default recording shortcut.
        XGrabKey(other, XKeysymToKeycode(other, XK_Print), ShiftMask, DefaultRootWindow(other),
                 False, GrabModeAsync, GrabModeAsync);
        XSync(other, False);
    }
    void TearDown() override {
        uninstall_keyboard_hook(*app.keyboard_hook);
        if (other) {
            XCloseDisplay(other);
        }
        log_close_for_tests();
    }

    HotkeyStatusKind record_video_status() {
        for (const auto& status : app.hotkey_state->snapshot()) {
            if (status.action == HotkeyAction::RecordVideo) {
                return status.status;
            }
        }
        return HotkeyStatusKind::Disabled;
    }

    test::PrivateXServer server{"640x480x24"};
    test::TempDir logs;
    test::RecordingShell shell;
    std::unique_ptr<KeySource> keys = make_x11_key_source();
    App app;
    Display* other = nullptr;
};

TEST_F(XErrorTraps, TrapsOnSeveralThreadsAndGdkTrapsEachSeeTheirOwnErrors) {
    install_keyboard_hook(app, default_hotkey_settings());
    ASSERT_EQ(record_video_status(), HotkeyStatusKind::Conflict);

    GdkDisplay* gdk_display = gdk_display_get_default();
    Display* gdk_xdisplay = GDK_DISPLAY_XDISPLAY(gdk_display);
    const Window gone_for_gdk = gone_window(gdk_xdisplay);

    // Three connections of their own and one that two threads share.
    std::vector<Display*> displays;
    for (int i = 0; i < 4; ++i) {
        displays.push_back(XOpenDisplay(nullptr));
        ASSERT_NE(displays.back(), nullptr);
    }
    std::vector<std::unique_ptr<std::mutex>> shares;
    std::vector<std::unique_ptr<FailingRequests>> workers;
    for (int i = 0; i < 5; ++i) {
        const int connection = i < 4 ? i : 3;
        if (i < 4) {
            shares.push_back(std::make_unique<std::mutex>());
        }
        workers.push_back(
            std::make_unique<FailingRequests>(displays[connection], *shares[connection]));
    }

    int gdk_missed = 0;
    int claims_registered = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (const auto& worker : workers) {
            threads.emplace_back([&worker, &stop] { worker->run(stop); });
        }
        // The key thread claims the held chord while the traps come and go.
        threads.emplace_back([this, &claims_registered] {
            const auto outcome = keys->claim({Shortcut{0x2C, false, false, true, false}});
            if (!outcome.at(0)) {
                ++claims_registered;
            }
        });
        for (int push = 0; push < 50; ++push) {
            gdk_x11_display_error_trap_push(gdk_display);
            XMapWindow(gdk_xdisplay, gone_for_gdk);
            if (gdk_x11_display_error_trap_pop(gdk_display) != BadWindow) {
                ++gdk_missed;
            }
        }
        stop = true;
        for (auto& thread : threads) {
            thread.join();
        }
        apply_hotkey_status(app, default_hotkey_settings());
        ASSERT_EQ(record_video_status(), HotkeyStatusKind::Conflict);
    }
    EXPECT_EQ(gdk_missed, 0);
    EXPECT_EQ(claims_registered, 0);
    for (const auto& worker : workers) {
        EXPECT_GT(worker->traps(), 0);
        EXPECT_EQ(worker->missed(), 0) << "of " << worker->traps() << " traps";
    }

    // An error no trap waits for goes to GDK's handler, which lets one of another connection
    // pass: the handler chain is whole, and nothing calls itself round and round.
    XMapWindow(displays[0], gone_window(displays[0]));
    XSync(displays[0], False);
    for (Display* display : displays) {
        XCloseDisplay(display);
    }
}

}  // namespace
}  // namespace kestrova
