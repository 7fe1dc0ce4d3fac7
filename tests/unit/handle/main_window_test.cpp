/*
 * Checks how the main window is sized, placed and brought to the front. The geometry is first
 * tested as plain arithmetic on a work area and a scale, then through a fake shell that records
 * the calls and can be told to fail. The fixture logs into a temporary folder, and its tests
 * compare both the calls and the log lines. It starts without a window or a monitor, so each test
 * adds what it needs.
 */
#include "handle/main_window.h"

#include <limits>

#include <gtest/gtest.h>

#include "fakes/fake_shell.h"
#include "support/temp_dir.h"
#include "system/log.h"

namespace kestrova {
namespace {

using test::FakeShell;

TEST(StartupGeometry, ShrinksToTheWorkAreaAndCentres) {
    struct Case {
        PhysicalArea work;
        double scale;
        StartupGeometry expected;
    };
    constexpr int32_t kMaxI32 = std::numeric_limits<int32_t>::max();
    constexpr uint32_t kMaxU32 = std::numeric_limits<uint32_t>::max();
    // The preferred size is 1360 × 880 and the margin 32, both times the scale, and the window is
    // centred in what is left. At 1.25 on 1920 × 1040 the margin is 40 and the preferred size 1700
    // × 1100. The height is cut to 1040 - 80 = 960, the x position is (1920 - 1700) / 2 = 110 and
    // the y position is 40. Halves are rounded down, as in (50 - 1) / 2 = 24.
    const Case cases[] = {
        {{0, 0, 1280, 720}, 1, {1, 1216, 656, 32, 32}},
        {{0, 0, 3840, 2160}, 2, {2, 2720, 1760, 560, 200}},
        {{0, 0, 1920, 1040}, 1.25, {1.25, 1700, 960, 110, 40}},
        // a scale below 1 counts as 1: margin 32, preferred 1360 × 880
        {{0, 0, 1920, 1080}, 0.5, {1, 1360, 880, 280, 100}},
        {{0, 0, 1424, 944}, 0.5, {1, 1360, 880, 32, 32}},
        // a 50-pixel-wide work area: 1 pixel wide, 24 pixels in
        {{0, 0, 50, 1080}, 1, {1, 1, 880, 24, 100}},
        // nothing at all: 1 × 1 at the work area's origin
        {{10, 20, 0, 0}, 1, {1, 1, 1, 10, 20}},
        // a monitor left of the primary one's origin
        {{-1920, 0, 1920, 1080}, 1, {1, 1360, 880, -1640, 100}},
        // far out at the edge of the coordinate range: the position stops at the maximum
        {{kMaxI32 - 10, 0, 1920, 1080}, 1, {1, 1360, 880, kMaxI32, 100}},
        {{0, 0, kMaxU32, kMaxU32}, 1, {1, 1360, 880, 2147482967, 2147483207}},
        {{kMaxI32, kMaxI32, kMaxU32, kMaxU32}, 1, {1, 1360, 880, kMaxI32, kMaxI32}},
        // an absurd scale saturates every size; the window gets the one pixel left
        {{0, 0, 1920, 1080}, 1e12, {1e12, 1, 1, 959, 539}},
    };
    for (const auto& c : cases) {
        const auto got = compute_startup_geometry(c.work, c.scale);
        EXPECT_EQ(got, c.expected)
            << c.work.width << "x" << c.work.height << " at " << c.scale << ": " << got.width << "x"
            << got.height << " at " << got.x << "," << got.y;
    }
    // NaN fails every ordered comparison, so it needs its own check: it has to count as 1, like a
    // scale that is too small.
    EXPECT_EQ(compute_startup_geometry({0, 0, 1280, 720}, std::nan("")).scale, 1);
}

class MainWindow : public ::testing::Test {
  protected:
    MainWindow() {
        app.shell = &shell;
        log_init(logs.path());
    }
    // The log is closed before the members go, so its file is no longer open when the temporary
    // folder is destroyed.
    ~MainWindow() override { log_close_for_tests(); }

    std::string log_text() { return test::read_file(logs / "kestrova.log"); }
    void add_main() { shell.add_window(WindowOptions{.label = "main", .visible = false}); }

    test::TempDir logs;
    FakeShell shell;
    App app;
};

TEST_F(MainWindow, ShowingMainShowsUnminimisesAndFocusesInThatOrder) {
    add_main();
    shell.fail("unminimize", "refused");  // failures are ignored
    show_main_window(app);
    // The refused unminimise is still listed and the focus still follows, so one failing step does
    // not stop the others.
    EXPECT_EQ(shell.calls(),
              (std::vector<std::string>{"show main", "unminimize main", "focus main"}));
    EXPECT_TRUE(shell.window("main")->visible);
    EXPECT_NE(log_text().find("INFO Showing and focusing main window\n"), std::string::npos);
}

TEST_F(MainWindow, ShowingAMissingMainDoesNothingAndLogsNothing) {
    // Compared with an earlier copy, so the test does not depend on what opening the log may
    // write.
    const auto before = log_text();
    show_main_window(app);
    EXPECT_TRUE(shell.calls().empty());
    EXPECT_EQ(log_text(), before);
}

TEST_F(MainWindow, StartupGeometrySizesThenPlacesMainAndLogsIt) {
    add_main();
    // The two areas differ in height, 1080 and 1040. The expected height of 960 follows from the
    // second, the work area.
    shell.set_primary_monitor(ShellMonitor{"DP-1", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.25});
    apply_startup_geometry(app);
    EXPECT_EQ(shell.calls(),
              (std::vector<std::string>{"set_size main 1700x960", "set_position main 110,40"}));
    EXPECT_NE(log_text().find("INFO Applying startup geometry from primary work area: 1920x1040 "
                              "at 0,0; window 1700x960 at 110,40; scale 1.25\n"),
              std::string::npos);

    // The log keeps growing, so the second pass uses other numbers; the first pass cannot have
    // written the line looked for.
    shell.set_primary_monitor(ShellMonitor{"DP-1", {0, 0, 1280, 720}, {0, 0, 1280, 720}, 1});
    apply_startup_geometry(app);
    EXPECT_NE(log_text().find("window 1216x656 at 32,32; scale 1\n"), std::string::npos);
}

TEST_F(MainWindow, StartupGeometryFailuresAreLogged) {
    struct Case {
        std::function<void()> arrange;
        std::string line;
    };
    // The cases share one app and build on each other, so their order matters: first no window,
    // then a window without a monitor, then a failing monitor query, then a monitor with a failing
    // resize, and last a failing placement.
    const Case cases[] = {
        {[] {}, "ERROR Unable to apply startup geometry: main window does not exist\n"},
        {[&] { add_main(); },
         "ERROR Unable to apply startup geometry: no primary monitor available\n"},
        {[&] { shell.fail_primary_monitor("no display"); },
         "ERROR Unable to get primary monitor for startup geometry: no display\n"},
        {[&] {
             shell.set_primary_monitor(ShellMonitor{"a", {}, {0, 0, 1280, 720}, 1});
             shell.fail("set_size", "too big");
         },
         "ERROR Failed to set startup window size: too big\n"},
        {[&] { shell.fail("set_position", "off limits"); },
         "ERROR Failed to set startup window position: off limits\n"},
    };
    for (const auto& c : cases) {
        c.arrange();
        apply_startup_geometry(app);
        // Earlier lines stay in the log, so each case needs a message that no other case produces.
        EXPECT_NE(log_text().find(c.line), std::string::npos) << c.line;
    }
    // a failed resize still places the window
    EXPECT_EQ(shell.calls().back(), "set_position main 32,32");
}

}  // namespace
}  // namespace kestrova
