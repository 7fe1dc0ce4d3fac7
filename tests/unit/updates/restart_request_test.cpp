/*
 * Shows that a restart is an orderly exit that also carries a path: whichever request comes first
 * decides how the program ends, and later ones are turned away.
 */
#include <gtest/gtest.h>

#include "exit/orderly_exit.h"
#include "fakes/fake_shell.h"
#include "handle/app.h"
#include "system/tasks.h"

namespace kestrova {
namespace {

TEST(RestartRequest, EndsTheProgramInOrderAndLeavesThePathForMain) {
    test::FakeShell shell;
    TaskRuntime tasks;
    App app;
    app.shell = &shell;
    app.tasks = &tasks;
    EXPECT_EQ(requested_restart(app), std::nullopt);
    EXPECT_EQ(request_restart(app, "/opt/kestrova/kestrova"), ExitRequest::Started);
    EXPECT_TRUE(exit_under_way(app));
    // Stands where main would be once the event loop has ended; the path is still readable
    // afterwards, which main needs to start the new program.
    EXPECT_TRUE(settle_after_event_loop(app));
    EXPECT_EQ(shell.exit_code(), 0);
    EXPECT_EQ(requested_restart(app), "/opt/kestrova/kestrova");
    // A later request changes nothing.
    EXPECT_EQ(request_restart(app, "/elsewhere"), ExitRequest::AlreadyUnderWay);
    EXPECT_EQ(requested_restart(app), "/opt/kestrova/kestrova");
}

TEST(RestartRequest, AfterAQuitHasBegunTheProgramEndsWithoutRestarting) {
    test::FakeShell shell;
    TaskRuntime tasks;
    App app;
    app.shell = &shell;
    app.tasks = &tasks;
    EXPECT_EQ(request_orderly_exit(app, 0), ExitRequest::Started);
    EXPECT_EQ(request_restart(app, "/opt/kestrova/kestrova"), ExitRequest::AlreadyUnderWay);
    // The quit still completes with its own outcome; the refused restart left no path behind.
    EXPECT_TRUE(settle_after_event_loop(app));
    EXPECT_EQ(requested_restart(app), std::nullopt);
}

}  // namespace
}  // namespace kestrova
