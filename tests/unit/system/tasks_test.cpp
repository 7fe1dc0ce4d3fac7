/*
 * Checks a runtime that runs short tasks and blocking jobs on threads it starts when needed. A job
 * returns a handle whose wait gives the value or the reason for its failure, while a task only
 * reports whether it was accepted. The tests follow work through its possible ends: finished,
 * thrown, cancelled at shut-down, or never started for want of a thread. Gates hold work at a
 * known point, so most orders of events are forced and not left to timing. Options set small
 * limits or replace the function that starts threads.
 */
#include "system/tasks.h"

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "system/log.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

// A one-way gate with a generous bound, so a fault fails the test instead of hanging it. It
// notifies under its lock: a waiter that sees it open may destroy it at once.
class Gate {
  public:
    // The notification stays inside the lock, so the waiter cannot return and destroy the gate
    // while notify_all is still using it.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Gives false when 30 seconds pass without the gate being opened. The predicate covers a gate
    // that was opened before the wait began, and wake-ups without cause.
    bool wait() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

TEST(TaskRuntime, BlockingJobsGiveBackTheirValueWithIncreasingNumbers) {
    TaskRuntime runtime;
    auto first = runtime.spawn_blocking([] { return 41; });
    auto second = runtime.spawn_blocking([] { return std::string("done"); });
    EXPECT_LT(first.id(), second.id());
    EXPECT_EQ(first.wait().value(), 41);
    EXPECT_EQ(second.wait().value(), "done");
}

TEST(TaskRuntime, ManyJobsRunAtOnce) {
    // Every job waits until all of them have started: a pool that ran them one after another,
    // or fewer at a time, would never get there.
    constexpr int kJobs = 64;
    // These are declared before the runtime and so outlive it. The runtime joins its threads when
    // it is destroyed, which keeps the references held by the jobs valid even if an ASSERT returns
    // early.
    std::mutex mutex;
    std::condition_variable all_started;
    int started = 0;
    TaskRuntime runtime;
    std::vector<JobHandle<bool>> jobs;
    for (int i = 0; i < kJobs; ++i) {
        jobs.push_back(runtime.spawn_blocking([&] {
            std::unique_lock lock(mutex);
            ++started;
            all_started.notify_all();
            // Gives true only when the 64th job has arrived in time. Waiting releases the mutex,
            // which lets the other jobs in to count themselves.
            return all_started.wait_for(lock, 30s, [&] { return started == kJobs; });
        }));
    }
    for (auto& job : jobs) {
        auto outcome = job.wait();
        ASSERT_TRUE(outcome.has_value());
        EXPECT_TRUE(*outcome);
    }
}

TEST(TaskRuntime, TasksWaitForJobsWhileOtherTasksRun) {
    TaskRuntimeOptions options;
    // Ten tasks share at most two workers, and each blocks its worker while it waits. The jobs
    // therefore need threads of their own, or both workers could wait for work that nobody runs.
    options.max_workers = 2;
    std::atomic<int> sum = 0;
    Gate done;
    std::atomic<int> finished = 0;
    TaskRuntime runtime(options);  // declared last: ends its tasks before what they use goes
    for (int i = 1; i <= 10; ++i) {
        ASSERT_TRUE(runtime.spawn([&, i] {
            sum += runtime.spawn_blocking([i] { return i; }).wait().value();
            // The sum is added to before the task counts as finished, so it is complete once the
            // tenth task opens the gate: 1 to 10 add up to 55.
            if (++finished == 10) {
                done.open();
            }
        }));
    }
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(sum, 55);
}

TEST(TaskRuntime, PoolsStartThreadsAgainAfterIdleOnesHaveGone) {
    TaskRuntimeOptions options;
    // Idle threads leave after one millisecond, so the 20 ms sleep at the end of each round makes
    // the next round start with none. Each round uses a job and a task, which covers both kinds of
    // thread.
    options.idle_keep_alive = 1ms;
    TaskRuntime runtime(options);
    for (int round = 0; round < 5; ++round) {
        EXPECT_EQ(runtime.spawn_blocking([round] { return round; }).wait().value(), round);
        Gate ran;
        ASSERT_TRUE(runtime.spawn([&] { ran.open(); }));
        ASSERT_TRUE(ran.wait());
        std::this_thread::sleep_for(20ms);  // every thread has ended by now
    }
}

TEST(TaskRuntime, AThrowingJobBecomesItsFailure) {
    TaskRuntime runtime;
    auto with_text = runtime.spawn_blocking([]() -> int { throw std::runtime_error("boom"); });
    // A thrown value that is not a std::exception carries no text, so the failure message ends
    // after "panicked".
    auto without_text = runtime.spawn_blocking([]() -> int { throw 42; });

    auto failure = with_text.wait();
    ASSERT_FALSE(failure.has_value());
    EXPECT_EQ(failure.error().kind, JobFailure::Kind::Panicked);
    EXPECT_EQ(failure.error().job_id, with_text.id());
    EXPECT_EQ(job_failure_text(failure.error()),
              "task " + std::to_string(with_text.id()) + " panicked with message \"boom\"");

    auto bare = without_text.wait();
    ASSERT_FALSE(bare.has_value());
    EXPECT_EQ(job_failure_text(bare.error()),
              "task " + std::to_string(without_text.id()) + " panicked");

    // The pool survives its failed jobs.
    EXPECT_EQ(runtime.spawn_blocking([] { return 7; }).wait().value(), 7);
}

TEST(TaskRuntime, ShutDownCancelsQueuedJobsAndWaitsForRunningOnes) {
    TaskRuntimeOptions options;
    // With a single thread the first job blocks the second, which is then certain to be still
    // queued when shut-down begins.
    options.max_blocking_threads = 1;
    TaskRuntime runtime(options);
    Gate started;
    Gate release;
    auto running = runtime.spawn_blocking([&] {
        started.open();
        return release.wait();
    });
    ASSERT_TRUE(started.wait());
    auto queued = runtime.spawn_blocking([] { return true; });
    // A task waiting on the queued job is woken by its cancellation and can still answer.
    Gate task_started;
    Gate task_saw_failure;
    std::string task_text;
    ASSERT_TRUE(runtime.spawn([&] {
        task_started.open();
        // Whether this job is queued before shut-down begins or asked for afterwards, it ends as
        // cancelled, so the order of the two threads does not matter.
        auto outcome = runtime.spawn_blocking([] { return true; }).wait();
        if (!outcome) {
            task_text = job_failure_text(outcome.error());
        }
        task_saw_failure.open();
    }));
    ASSERT_TRUE(task_started.wait());

    std::atomic<bool> shut_down_result = false;
    // Shut-down waits for the running job, which only this test can release, so it has to run on
    // another thread.
    std::thread closer([&] { shut_down_result = runtime.shut_down(); });

    // Returns although the running job is still held: queued work is cancelled first, not after
    // the running work has ended.
    auto cancelled = queued.wait();
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_EQ(cancelled.error().kind, JobFailure::Kind::Cancelled);
    EXPECT_EQ(job_failure_text(cancelled.error()),
              "task " + std::to_string(queued.id()) + " was cancelled");

    // Must come before the join, because the closer is waiting for the job that this gate holds.
    release.open();
    closer.join();
    EXPECT_TRUE(shut_down_result);
    EXPECT_TRUE(running.wait().value());
    // Waiting for the gate also makes task_text ready to read, since the task wrote it before
    // opening the gate.
    ASSERT_TRUE(task_saw_failure.wait());
    EXPECT_NE(task_text.find("was cancelled"), std::string::npos) << task_text;
}

TEST(TaskRuntime, AfterShutDownJobsAreCancelledAndTasksDroppedUnrun) {
    TaskRuntime runtime;
    EXPECT_TRUE(runtime.shut_down());
    auto job = runtime.spawn_blocking([] { return 1; });
    auto outcome = job.wait();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind, JobFailure::Kind::Cancelled);

    // The closure takes over the only strong reference, so the weak one expires exactly when the
    // closure is destroyed. Other tests below use the same method.
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    bool ran = false;
    const auto dropped = runtime.spawn([held = std::move(held), &ran] { ran = true; });
    ASSERT_FALSE(dropped.has_value());
    EXPECT_EQ(dropped.error(), "the task runtime has shut down");
    EXPECT_FALSE(ran);
    EXPECT_TRUE(watch.expired()) << "a dropped task releases what it holds";
}

TEST(TaskRuntime, ShutDownGivesUpOnAJobPastTheGracePeriodAndTheRuntimeStillJoinsIt) {
    TaskRuntimeOptions options;
    // The job stays blocked for longer than these 50 ms, so shut_down has to return false and
    // leave it running.
    options.shutdown_grace = 50ms;
    // Held by pointer so that the test can destroy the runtime at a chosen point while its job is
    // still running.
    auto runtime = std::make_unique<TaskRuntime>(options);
    Gate started;
    Gate release;
    std::atomic<bool> job_ended = false;
    auto job = runtime->spawn_blocking([&] {
        started.open();
        const bool released = release.wait();
        job_ended = true;
        return released;
    });
    ASSERT_TRUE(started.wait());
    EXPECT_FALSE(runtime->shut_down());
    // Opens the gate from outside, because reset below blocks this thread until the job has ended.
    std::thread releaser([&] {
        std::this_thread::sleep_for(50ms);
        release.open();
    });
    runtime.reset();  // waits for the job: no thread of the runtime outlives it
    EXPECT_TRUE(job_ended);
    releaser.join();
    // The handle outlives the runtime and still gives the job's value.
    EXPECT_TRUE(job.wait().value());
}

TEST(TaskRuntime, WorkNoThreadCanBeStartedForAnswersFailedToSpawnThread) {
    TaskRuntimeOptions options;
    // Stands in for a system that has run out of threads. The reason given here does not reach the
    // caller, who sees only the fixed text "failed to spawn thread".
    options.start_thread = [](std::function<void()>) -> Result<std::thread, std::string> {
        return unexpected(std::string("Resource temporarily unavailable"));
    };
    TaskRuntime runtime(options);

    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    const auto task = runtime.spawn([held = std::move(held)] {});
    ASSERT_FALSE(task.has_value());
    EXPECT_EQ(task.error(), "failed to spawn thread");
    EXPECT_TRUE(watch.expired()) << "the unrun task releases what it holds";

    // A task is refused at once by spawn, while a job always gives a handle, and the failure comes
    // out of its wait.
    auto job = runtime.spawn_blocking([] { return 1; });
    auto outcome = job.wait();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind, JobFailure::Kind::NotStarted);
    EXPECT_EQ(job_failure_text(outcome.error()), "failed to spawn thread");
}

TEST(TaskRuntime, WhenOnlyMoreThreadsFailToStartTheRunningOnesTakeTheWork) {
    TaskRuntimeOptions options;
    std::atomic<int> starts = 0;
    options.start_thread = [&](std::function<void()> body) -> Result<std::thread, std::string> {
        // The counter is 0 only for the first start, so exactly one real thread exists and every
        // later attempt is refused.
        if (starts++ > 0) {
            return unexpected(std::string("Resource temporarily unavailable"));
        }
        return start_std_thread(std::move(body));
    };
    TaskRuntime runtime(options);
    Gate started;
    Gate release;
    auto first = runtime.spawn_blocking([&] {
        started.open();
        return release.wait();
    });
    ASSERT_TRUE(started.wait());
    auto second = runtime.spawn_blocking([] { return true; });  // waits for the one thread
    release.open();
    EXPECT_TRUE(first.wait().value());
    EXPECT_TRUE(second.wait().value());
    // Shows that a second thread was asked for and refused, and that the second job did not just
    // wait without trying.
    EXPECT_GE(starts, 2);
}

TEST(TaskRuntime, AQueuedTaskThatFindsNoThreadRunsOnTheNextOneStartedOrGoesAtShutDown) {
    std::atomic<bool> refuse = true;
    TaskRuntimeOptions options;
    options.start_thread = [&](std::function<void()> body) -> Result<std::thread, std::string> {
        if (refuse) {
            return unexpected(std::string("Resource temporarily unavailable"));
        }
        return start_std_thread(std::move(body));
    };
    TaskRuntime runtime(options);
    std::atomic<int> ran = 0;
    // Unlike spawn, spawn_queued accepts a task even when no thread can be started, and keeps it
    // until one can.
    ASSERT_TRUE(runtime.spawn_queued([&] { ++ran; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ran, 0);

    refuse = false;
    Gate done;
    // This spawn starts the thread that also picks up the waiting task. Tasks are taken in the
    // order they came, so the count is already 1 when the gate opens.
    ASSERT_TRUE(runtime.spawn([&] { done.open(); }));
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(ran, 1) << "the task queued first runs first";

    // Still waiting at shut-down: dropped, with what it holds.
    TaskRuntime starved(TaskRuntimeOptions{
        .start_thread = [](std::function<void()>) -> Result<std::thread, std::string> {
            return unexpected(std::string("Resource temporarily unavailable"));
        }});
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    ASSERT_TRUE(starved.spawn_queued([held = std::move(held)] {}));
    // Being accepted means being kept: the closure must still be alive before shut-down and gone
    // after it.
    EXPECT_FALSE(watch.expired());
    EXPECT_TRUE(starved.shut_down());
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(starved.spawn_queued([] {}).error(), "the task runtime has shut down");
}

TEST(TaskRuntime, AThrowingTaskIsLoggedWithItsNumber) {
    test::TempDir folder;
    log_init(folder.path());
    TaskRuntime runtime;
    Gate started;
    const uint64_t id = runtime
                            .spawn([&] {
                                started.open();
                                throw std::runtime_error("bad state");
                            })
                            .value();
    // Makes sure that the task is running and no longer queued, since shut-down drops queued tasks
    // without running them.
    ASSERT_TRUE(started.wait());
    // The log may be closed only after this, because the line about the failure is written when
    // the task ends.
    runtime.shut_down();  // waits for the running task
    log_close_for_tests();
    const std::string log = test::read_file(folder / "kestrova.log");
    EXPECT_NE(log.find("task " + std::to_string(id) + " panicked with message \"bad state\""),
              std::string::npos)
        << log;
}

TEST(JobFailureText, QuotesTheMessageWithEscapes) {
    struct Case {
        std::string message;
        std::string quoted;
    };
    for (const Case& c : {
             Case{"boom", R"("boom")"},
             Case{"", R"("")"},
             Case{"say \"hi\"", R"("say \"hi\"")"},
             Case{"C:\\path", R"("C:\\path")"},
             Case{"line\nnext\ttab\r", R"("line\nnext\ttab\r")"},
             Case{std::string("nul\0end", 7), R"("nul\0end")"},
             Case{"\x1b[0m", R"("\u{1b}[0m")"},
             Case{"ошибка", "\"ошибка\""},
         }) {
        EXPECT_EQ(quoted_with_escapes(c.message), c.quoted) << c.message;
    }
}

}  // namespace
}  // namespace kestrova
