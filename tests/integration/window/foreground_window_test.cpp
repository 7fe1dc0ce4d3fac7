// The foreground-window inspector against a real X server of the test's own, with the EWMH
// properties a window manager would set written by the test itself.
// gtest comes first: Xlib's macros (None, Bool, Status) break its templates.
#include <gtest/gtest.h>

#include "integration/capture/private_x_server.h"
#include "platform/x11/foreground_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

namespace kestrova {
namespace {

// Plays the window manager's part over a connection of its own, while the inspector opens the
// display by name. Requests are therefore synced before each pick, or they could still sit in
// Xlib's buffer when the inspector looks.
class ForegroundWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server.started());
        display = XOpenDisplay(server.display_name().c_str());
        ASSERT_NE(display, nullptr);
        root = DefaultRootWindow(display);
    }
    void TearDown() override {
        // TearDown() runs even if SetUp() gave up early, and the display is then still null.
        if (display)
            XCloseDisplay(display);
    }

    // Makes a direct child of the root. With no window manager running, the window stays exactly
    // where it is put, which the expected bounds rely on.
    Window make_window(int x, int y, unsigned width, unsigned height, bool mapped = true) {
        const Window window = XCreateSimpleWindow(display, root, x, y, width, height, 0, 0, 0);
        set_cardinals(window, "_NET_WM_PID", XA_CARDINAL, {1});  // another program's window
        if (mapped)
            XMapWindow(display, window);
        XSync(display, False);
        return window;
    }

    // For format 32 Xlib reads an array of long, even where a long has 64 bits, hence the element
    // type. The count is in elements, not bytes, and an earlier value is replaced.
    void set_cardinals(Window window, const char* name, Atom type, std::vector<long> values) {
        XChangeProperty(display, window, XInternAtom(display, name, False), type, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(values.data()),
                        static_cast<int>(values.size()));
        XSync(display, False);
    }

    // Format 8 makes the count one of bytes, which text.size() is for UTF-8 as well. No closing
    // zero is stored.
    void set_utf8(Window window, const char* name, const std::string& text) {
        XChangeProperty(display, window, XInternAtom(display, name, False),
                        XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size()));
        XSync(display, False);
    }

    void activate(Window window) {
        // The active window is a property of the root, so windows made earlier can stay open and
        // only the one named here is picked.
        set_cardinals(root, "_NET_ACTIVE_WINDOW", XA_WINDOW, {static_cast<long>(window)});
    }

    // Makes a new source for each pick, so nothing carries over from the one before. Without
    // `own`, a window counts as ours by its process id alone.
    Result<ForegroundWindow, WindowPickError> pick(std::function<bool(uint64_t)> own = {}) {
        return make_x11_foreground_window_source(server.display_name(), std::move(own))
            ->pick_foreground_window();
    }

    test::PrivateXServer server{"1280x800x24"};
    Display* display = nullptr;
    Window root = 0;
};

TEST_F(ForegroundWindowTest, RefusesWindowsThatCannotOrMustNotBeCaptured) {
    EXPECT_EQ(pick().error(), WindowPickError::NoForegroundWindow);  // property absent
    // None is 0: the property now exists but names no window, which gives the same answer as its
    // absence.
    activate(None);
    EXPECT_EQ(pick().error(), WindowPickError::NoForegroundWindow);
    activate(0x3fffff0);  // an id no window has
    EXPECT_EQ(pick().error(), WindowPickError::InvalidWindow);

    // Neither mapped nor marked as iconic, so it is hidden and not minimized.
    const Window unmapped = make_window(10, 10, 100, 100, false);
    activate(unmapped);
    EXPECT_EQ(pick().error(), WindowPickError::WindowHidden);

    const Window iconic = make_window(10, 10, 100, 100, false);
    // State 3 is IconicState in the ICCCM and the 0 says there is no icon window. The window is
    // unmapped like the one before, so the state has to win over the missing mapping.
    set_cardinals(iconic, "WM_STATE", XInternAtom(display, "WM_STATE", False), {3, 0});
    activate(iconic);
    EXPECT_EQ(pick().error(), WindowPickError::WindowMinimized);

    // Mapped this time, so the _NET_WM_STATE_HIDDEN atom alone marks it as minimized.
    const Window hidden_state = make_window(10, 10, 100, 100);
    set_cardinals(hidden_state, "_NET_WM_STATE", XA_ATOM,
                  {static_cast<long>(XInternAtom(display, "_NET_WM_STATE_HIDDEN", False))});
    activate(hidden_state);
    EXPECT_EQ(pick().error(), WindowPickError::WindowMinimized);

    const Window ours = make_window(10, 10, 100, 100);
    // The inspector runs in the test's own process, so this id replaces the 1 from make_window()
    // with its own.
    set_cardinals(ours, "_NET_WM_PID", XA_CARDINAL, {static_cast<long>(getpid())});
    activate(ours);
    EXPECT_EQ(pick().error(), WindowPickError::ForegroundIsKestrova);

    // Keeps the foreign process id 1, so only the callback can claim it.
    const Window shell_window = make_window(10, 10, 100, 100);
    activate(shell_window);
    EXPECT_EQ(pick([&](uint64_t id) { return id == shell_window; }).error(),
              WindowPickError::ForegroundIsKestrova);

    const Window all_shadow = make_window(10, 10, 40, 40);
    // The order is left, right, top, bottom. The shadows use up the window: 40 - 20 - 20 = 0 wide
    // and 40 - 10 - 30 = 0 high.
    set_cardinals(all_shadow, "_GTK_FRAME_EXTENTS", XA_CARDINAL, {20, 20, 10, 30});
    activate(all_shadow);
    EXPECT_EQ(pick().error(), WindowPickError::InvalidWindowBounds);
}

TEST_F(ForegroundWindowTest, BoundsComeFromTheVisibleFrame) {
    struct Case {
        std::vector<long> gtk_extents, net_extents;
        int x, y, width, height;
        bool from_dwm;
    };
    // GTK extents shrink the rectangle and _NET extents grow it. The second case gives x = 100 +
    // 10, y = 50 + 5, width 300 - 20 and height 200 - 20; the third gives x = 100 - 2, y = 50 -
    // 24, width 300 + 4 and height 200 + 26. The flag is set whenever extents were used.
    const Case cases[] = {
        {{}, {}, 100, 50, 300, 200, false},              // the window's own rectangle
        {{10, 10, 5, 15}, {}, 110, 55, 280, 180, true},  // client-side shadow inside
        {{}, {2, 2, 24, 2}, 98, 26, 304, 226, true},     // window-manager frame around
    };
    for (const auto& c : cases) {
        const Window window = make_window(100, 50, 300, 200);
        if (!c.gtk_extents.empty())
            set_cardinals(window, "_GTK_FRAME_EXTENTS", XA_CARDINAL, c.gtk_extents);
        if (!c.net_extents.empty())
            set_cardinals(window, "_NET_FRAME_EXTENTS", XA_CARDINAL, c.net_extents);
        activate(window);
        const auto picked = pick();
        ASSERT_TRUE(picked);
        EXPECT_EQ(picked->handle, window);
        EXPECT_EQ(picked->x, c.x);
        EXPECT_EQ(picked->y, c.y);
        EXPECT_EQ(picked->width, c.width);
        EXPECT_EQ(picked->height, c.height);
        EXPECT_EQ(picked->from_dwm, c.from_dwm);
    }

    // Reparented under a frame window, the frame's geometry is the fallback.
    const Window frame = make_window(40, 30, 500, 400);
    // Leaves a border of 5 pixels and a title bar of 25: 5 + 490 + 5 = 500 and 25 + 370 + 5 = 400.
    // The client itself is at x = 45, so an answer of 40 can only come from the frame.
    const Window client = XCreateSimpleWindow(display, frame, 5, 25, 490, 370, 0, 0, 0);
    XMapWindow(display, client);
    // Not made by make_window(), so it needs its foreign process id here. The sync inside also
    // sends the mapping request.
    set_cardinals(client, "_NET_WM_PID", XA_CARDINAL, {1});
    activate(client);
    const auto framed = pick();
    ASSERT_TRUE(framed);
    EXPECT_EQ(framed->x, 40);
    EXPECT_EQ(framed->width, 500);
    EXPECT_FALSE(framed->from_dwm);

    // Off the screen's edge the bounds stay whole.
    const Window off_screen = make_window(1200, 700, 300, 200);
    // Reaches to 1500 × 900 on a 1280 × 800 screen; cutting it at the edge would leave a width of
    // 80.
    activate(off_screen);
    const auto partly_off = pick();
    ASSERT_TRUE(partly_off);
    EXPECT_EQ(partly_off->width, 300);
    EXPECT_EQ(partly_off->x, 1200);
}

TEST_F(ForegroundWindowTest, TitleFromNetWmNameElseWmName) {
    const Window window = make_window(0, 0, 50, 50);
    activate(window);
    XStoreName(display, window, "plain title");
    // XStoreName() only queues the request, unlike the helpers, which sync by themselves.
    XSync(display, False);
    EXPECT_EQ(pick()->title, "plain title");
    // The plain title is still set, so this shows that _NET_WM_NAME is preferred when both exist.
    set_utf8(window, "_NET_WM_NAME", "Заметки — редактор");
    EXPECT_EQ(pick()->title, "Заметки — редактор");
    // Longer titles are cut to 511 bytes; the letters here take one byte each.
    set_utf8(window, "_NET_WM_NAME", std::string(600, 'a'));
    EXPECT_EQ(pick()->title, std::string(511, 'a'));

    // Needs no active window: the size is that of the server's one screen.
    const auto desktop =
        make_x11_foreground_window_source(server.display_name())->virtual_desktop();
    EXPECT_EQ(desktop.width, 1280);
    EXPECT_EQ(desktop.height, 800);
}

}  // namespace
}  // namespace kestrova
