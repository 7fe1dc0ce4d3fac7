// The real program on an X server of the test's own, in a temp home: it starts, places and
// shows "main", hides it on a close request and shows it again for a second launch.

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "../capture/private_x_server.h"
#include "../services/child_process.h"
#include "app/main_window.h"
#include "program_home.h"

// Last: Xlib defines macros (None, Status) that clash with the headers above.
#include <X11/Xlib.h>

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using test::wait_until;

struct MappedWindow {
    Window id = 0;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    bool viewable = false;
};

// The program's "main": the largest top-level window titled "Kestrova" (GTK's client leader,
// 10 × 10 and never mapped, carries the title too). The X server is the test's own, so no other
// program's windows are there.
std::optional<MappedWindow> find_main(Display* display) {
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) {
        return std::nullopt;
    }
    std::optional<MappedWindow> found;
    for (unsigned i = 0; i < count; ++i) {
        char* name = nullptr;
        const bool titled =
            XFetchName(display, children[i], &name) && name && std::string(name) == "Kestrova";
        if (name)
            XFree(name);
        XWindowAttributes attributes;
        if (!titled || !XGetWindowAttributes(display, children[i], &attributes)) {
            continue;
        }
        const unsigned area = static_cast<unsigned>(attributes.width * attributes.height);
        if (found && area <= found->width * found->height) {
            continue;
        }
        Window child = 0;
        MappedWindow window{children[i]};
        XTranslateCoordinates(display, children[i], root, 0, 0, &window.x, &window.y, &child);
        window.width = attributes.width;
        window.height = attributes.height;
        window.viewable = attributes.map_state == IsViewable;
        found = window;
    }
    if (children)
        XFree(children);
    return found;
}

// What a window manager sends when the user clicks a window's close button.
void request_close(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

class Program : public ::testing::Test {
  protected:
    std::vector<std::string> command() const { return program.command(server.display_name()); }
    std::string log_text() const { return program.log_text(); }

    test::PrivateXServer server{"1280x720x24"};
    test::ProgramHome program;
};

TEST_F(Program, ShowsMainHidesItOnCloseAndShowsItForASecondLaunch) {
    ASSERT_TRUE(server.started());
    Display* display = XOpenDisplay(server.display_name().c_str());
    ASSERT_NE(display, nullptr);

    test::ChildProcess first(command());
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(wait_until([&] {
        return log_text().find("INFO Showing and focusing main window\n") != std::string::npos;
    })) << log_text();
    EXPECT_NE(log_text().find("INFO Starting Kestrova 0.1.21\n"), std::string::npos);

    const StartupGeometry expected = compute_startup_geometry({0, 0, 1280, 720}, 1);
    std::optional<MappedWindow> main;
    ASSERT_TRUE(wait_until([&] {
        main = find_main(display);
        return main && main->viewable && main->width == expected.width;
    }));
    EXPECT_EQ(main->width, expected.width);
    EXPECT_EQ(main->height, expected.height);
    EXPECT_EQ(main->x, expected.x);
    EXPECT_EQ(main->y, expected.y);

    request_close(display, main->id);
    ASSERT_TRUE(wait_until([&] {
        main = find_main(display);
        return main && !main->viewable;
    })) << "a close request must hide main, not destroy it";
    EXPECT_FALSE(first.wait(500ms).has_value()) << "the program must stay running";

    test::ChildProcess second(command());
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.wait(), 0);
    EXPECT_TRUE(wait_until([&] {
        main = find_main(display);
        return main && main->viewable;
    }));
    EXPECT_FALSE(first.wait(200ms).has_value());

    first.send_signal(SIGTERM);
    EXPECT_TRUE(first.wait().has_value());
    XCloseDisplay(display);
}

}  // namespace
}  // namespace kestrova
