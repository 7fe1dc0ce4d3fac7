/*
 * Runs a function through a task poster and waits a limited time for its answer. call_and_wait
 * wraps the function in a task and shares an answer slot with it; the poster's bool says whether
 * the task was accepted. The tests cover a prompt answer, a refused post, an answer after the time
 * limit, and the slot by itself.
 */
#include "system/awaited_answer.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <thread>

namespace kestrova {
namespace {

using namespace std::chrono_literals;

// A stand-in for the main loop: tasks wait until the test runs them.
struct HeldTasks {
    // Keeps each task alive after call_and_wait has returned, which the late-answer test depends
    // on.
    std::deque<std::function<void()>> tasks;
    bool post(std::function<void()> task) {
        tasks.push_back(std::move(task));
        return true;
    }
};

TEST(CallAndWait, GivesTheAnswerOfATaskRunOnAnotherThread) {
    std::thread runner;
    const auto answer = call_and_wait(
        [&](std::function<void()> task) {
            runner = std::thread(std::move(task));
            return true;
        },
        std::function<std::string()>([] { return std::string("done"); }), 10s);
    // The answer can arrive before the thread has ended, and destroying a joinable std::thread
    // terminates the program.
    runner.join();
    EXPECT_EQ(answer, "done");
}

TEST(CallAndWait, ARefusedPostAnswersNoneAtOnce) {
    bool ran = false;
    const auto answer =
        call_and_wait([](std::function<void()>) { return false; }, std::function<int()>([&] {
                          ran = true;
                          return 1;
                      }),
                      10s);
    EXPECT_FALSE(answer);
    EXPECT_FALSE(ran);
}

TEST(CallAndWait, ATaskThatRunsAfterTheWaitGaveUpTouchesNothingFreed) {
    HeldTasks loop;
    // Nothing runs the held task during the wait, so the 1ms limit has to expire.
    const auto answer = call_and_wait([&](std::function<void()> task) { return loop.post(task); },
                                      std::function<int()>([] { return 7; }), 1ms);
    EXPECT_FALSE(answer);
    ASSERT_EQ(loop.tasks.size(), 1u);
    loop.tasks.front()();  // the late answer lands in the still shared slot
}

TEST(AwaitedAnswer, IsTakenOnce) {
    AwaitedAnswer<int> answer;
    EXPECT_FALSE(answer.take_now());
    answer.give(3);
    // A zero wait is enough because the answer is already there; taking it empties the slot.
    EXPECT_EQ(answer.take_within(0ms), 3);
    EXPECT_FALSE(answer.take_now());
}

}  // namespace
}  // namespace kestrova
