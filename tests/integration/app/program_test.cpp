// The real program on an X server of the test's own, in a temp home: it starts, places and
// shows "main", hides it on a close request and shows it again for a second launch.

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "../services/child_process.h"
#include "handle/main_window.h"
#include "program_on_screen.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using test::wait_until;

using Program = test::ProgramOnScreen;

TEST_F(Program, ShowsMainHidesItOnCloseAndShowsItForASecondLaunch) {
    test::ChildProcess first(command());
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(wait_until([&] {
        return log_text().find("INFO Showing and focusing main window\n") != std::string::npos;
    })) << log_text();
    EXPECT_NE(log_text().find("INFO Starting Kestrova 0.1.21\n"), std::string::npos);

    const StartupGeometry expected = compute_startup_geometry({0, 0, 1280, 720}, 1);
    std::optional<test::MappedWindow> main;
    ASSERT_TRUE(wait_until([&] {
        main = test::find_top_level(display, "Kestrova");
        return main && main->viewable && main->width == expected.width;
    }));
    EXPECT_EQ(main->width, expected.width);
    EXPECT_EQ(main->height, expected.height);
    EXPECT_EQ(main->x, expected.x);
    EXPECT_EQ(main->y, expected.y);

    test::request_close(display, main->id);
    ASSERT_TRUE(wait_until([&] {
        main = test::find_top_level(display, "Kestrova");
        return main && !main->viewable;
    })) << "a close request must hide main, not destroy it";
    EXPECT_FALSE(first.wait(500ms).has_value()) << "the program must stay running";

    test::ChildProcess second(command());
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.wait(), 0);
    EXPECT_TRUE(wait_until([&] {
        main = test::find_top_level(display, "Kestrova");
        return main && main->viewable;
    }));
    EXPECT_FALSE(first.wait(200ms).has_value());

    first.send_signal(SIGTERM);
    EXPECT_TRUE(first.wait().has_value());
}

}  // namespace
}  // namespace kestrova
