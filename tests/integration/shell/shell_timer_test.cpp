// The shell's main-loop timer: a task set from any thread runs on the main thread once its
// delay has passed, and no thread waits for it meanwhile.

#include <atomic>
#include <thread>

#include "shell_fixture.h"

namespace kestrova::test {
namespace {

class ShellTimerTest : public ShellTest {};

TEST_F(ShellTimerTest, RunsItsTaskOnTheMainThreadAfterTheDelayInTheOrderTheyFall) {
    start();
    const auto main_thread = std::this_thread::get_id();
    const auto set_at = std::chrono::steady_clock::now();
    std::vector<std::string> fired;
    std::atomic<bool> on_main{true};
    std::chrono::steady_clock::duration late_waited{};
    std::thread setter([&] {
        ASSERT_TRUE(shell->run_after(std::chrono::milliseconds(300), [&] {
            on_main = on_main && std::this_thread::get_id() == main_thread;
            late_waited = std::chrono::steady_clock::now() - set_at;
            fired.push_back("late");
        }));
        ASSERT_TRUE(shell->run_after(std::chrono::milliseconds(0), [&] {
            on_main = on_main && std::this_thread::get_id() == main_thread;
            fired.push_back("soon");
        }));
    });
    setter.join();
    ASSERT_TRUE(pump_until([&] { return fired.size() == 2; }));
    EXPECT_EQ(fired, (std::vector<std::string>{"soon", "late"}));
    EXPECT_TRUE(on_main);
    EXPECT_GE(late_waited, std::chrono::milliseconds(300));
}

}  // namespace
}  // namespace kestrova::test
