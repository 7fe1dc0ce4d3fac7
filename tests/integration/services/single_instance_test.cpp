/*
 * Checks the single-instance claim from outside, by running a probe program as real processes that
 * share one temporary folder. A probe reports its role on standard output, and the primary appends
 * a line to a marker file for a hand-over, so the tests read the role first and then poll the
 * file. The primary runs until its input is closed or it is killed. Two further tests call the
 * folder choice and the claim directly in this process.
 */
#include "platform/single_instance.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

using test::ChildProcess;
using test::TempDir;

class SingleInstance : public ::testing::Test {
  protected:
    std::unique_ptr<ChildProcess> launch() {
        return std::make_unique<ChildProcess>(std::vector<std::string>{
            KESTROVA_SINGLE_INSTANCE_PROBE, folder.path().string(), marker().string()});
    }
    // The probe's own report; the log's console echo of the same process is skipped.
    static std::string status_of(ChildProcess& child) {
        for (;;) {
            std::string line = child.read_line();
            if (line.rfind("[Kestrova] ", 0) != 0) {
                return line;
            }
        }
    }
    std::filesystem::path marker() const { return folder / "shows.txt"; }
    std::string shows() const {
        return std::filesystem::exists(marker()) ? test::read_file(marker()) : std::string();
    }
    // The first instance handles hand-overs in order; wait until `count` have arrived.
    bool wait_for_shows(size_t count) {
        // 500 polls 20 ms apart allow about ten seconds. Polling is needed because a launch can
        // report its hand-over before the primary has written the line.
        for (int i = 0; i < 500; ++i) {
            const std::string text = shows();
            if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= count) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    TempDir folder;
};

TEST_F(SingleInstance, ASecondLaunchHandsOverAndExitsZero) {
    auto first = launch();
    ASSERT_EQ(status_of(*first), "primary");

    auto second = launch();
    EXPECT_EQ(status_of(*second), "handed-over");
    EXPECT_EQ(second->wait(), 0);
    ASSERT_TRUE(wait_for_shows(1));
    EXPECT_EQ(shows(), "show on main\n");

    // The first keeps serving: a third launch is handed over too.
    auto third = launch();
    EXPECT_EQ(status_of(*third), "handed-over");
    EXPECT_EQ(third->wait(), 0);
    ASSERT_TRUE(wait_for_shows(2));

    // End of input makes the probe quit its queue and return 0; waiting without closing it would
    // block, as the primary has no other reason to end.
    first->close_input();
    EXPECT_EQ(first->wait(), 0);
    EXPECT_FALSE(std::filesystem::exists(folder / "com.kestrova.app.sock"));
}

TEST_F(SingleInstance, LaunchesStartedAtOnceLeaveExactlyOneRunning) {
    constexpr int kLaunches = 5;
    std::vector<std::unique_ptr<ChildProcess>> launches;
    for (int i = 0; i < kLaunches; ++i) {
        launches.push_back(launch());
    }
    int primaries = 0;
    ChildProcess* running = nullptr;
    // Only the handed-over children are waited for here. The primary is still serving, so it is
    // remembered and ended after the marker file has been checked.
    for (auto& child : launches) {
        const std::string line = status_of(*child);
        if (line == "primary") {
            ++primaries;
            running = child.get();
        } else {
            EXPECT_EQ(line, "handed-over");
            EXPECT_EQ(child->wait(), 0);
        }
    }
    ASSERT_EQ(primaries, 1);
    // Five launches with one primary leave four hand-overs, hence four lines.
    ASSERT_TRUE(wait_for_shows(kLaunches - 1));
    EXPECT_EQ(shows(), std::string("show on main\n") + "show on main\n" + "show on main\n" +
                           "show on main\n");
    running->close_input();
    EXPECT_EQ(running->wait(), 0);
}

TEST_F(SingleInstance, AKilledInstanceLeavesNothingThatBlocksTheNextLaunch) {
    auto first = launch();
    ASSERT_EQ(status_of(*first), "primary");
    // SIGKILL cannot be caught, so the instance gets no chance to remove its socket.
    first->send_signal(SIGKILL);
    first->wait();
    ASSERT_TRUE(std::filesystem::exists(folder / "com.kestrova.app.sock"))
        << "the killed instance leaves its socket file behind";

    auto next = launch();
    // The leftover socket file must not pass for a running instance; the launch after this one
    // shows that the new primary really serves.
    EXPECT_EQ(status_of(*next), "primary");
    auto after = launch();
    EXPECT_EQ(status_of(*after), "handed-over");
    ASSERT_TRUE(wait_for_shows(1));
}

TEST(SingleInstanceFolder, PrefersTheRuntimeFolder) {
    EXPECT_EQ(single_instance_folder({{"XDG_RUNTIME_DIR", "/run/user/1000"}}, "/home/u/.cache/x"),
              "/run/user/1000");
    // A relative runtime folder is treated like a missing one: the fallback is used.
    EXPECT_EQ(single_instance_folder({{"XDG_RUNTIME_DIR", "relative"}}, "/home/u/.cache/x"),
              "/home/u/.cache/x");
    EXPECT_EQ(single_instance_folder({}, "/home/u/.cache/x"), "/home/u/.cache/x");
}

TEST(SingleInstanceClaim, ASocketPathTooLongIsAnErrorText) {
    TempDir folder;
    SingleInstanceOptions options;
    // A Unix socket path has room for 108 bytes on Linux, so 120 characters exceed it wherever the
    // temporary folder lies.
    options.folder = folder / std::string(120, 'x');
    auto claimed = claim_single_instance(options);
    ASSERT_FALSE(claimed.has_value());
    EXPECT_NE(claimed.error().find("too long"), std::string::npos) << claimed.error();
}

}  // namespace
}  // namespace kestrova
