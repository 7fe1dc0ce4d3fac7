#pragma once
// The task runtime: fire-and-forget tasks on worker threads, and blocking jobs on a separate
// blocking pool whose outcome a task can wait for. Both pools start threads on demand up to
// their limit and let idle threads go after a while, so a task that waits (on a job, a dialog)
// holds one thread without starving the others.
//
// A job that throws or that the runtime drops before it ran ends as a JobFailure carrying the
// job's number; job_failure_text gives the failure as text. Nothing is ever interrupted: shut-
// down drops the tasks that have not started, cancels the jobs that have not started and waits
// (up to a grace period) for what runs.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "system/result.h"

namespace kestrova {

struct JobFailure {
    enum class Kind { Panicked, Cancelled };
    uint64_t job_id = 0;
    Kind kind = Kind::Panicked;
    std::optional<std::string> message;  // the exception's text, when it had one
};

// "task {} panicked with message {}" (the message quoted with escapes), "task {} panicked" or
// "task {} was cancelled".
std::string job_failure_text(const JobFailure& failure);

// `text` in double quotes, with backslash escapes for quotes, backslashes and control characters.
std::string quoted_with_escapes(const std::string& text);

// The failure a job's pending exception stands for; call inside a catch block.
JobFailure job_failure_from_current_exception(uint64_t job_id);

struct TaskRuntimeOptions {
    size_t max_workers = 32;
    size_t max_blocking_threads = 128;
    std::chrono::milliseconds idle_keep_alive{10'000};
    // How long shut_down waits for running tasks and jobs before it leaves them to end alone.
    std::chrono::milliseconds shutdown_grace{5'000};
};

namespace detail {

// One piece of work as a pool holds it: run it, or (at shut-down, never both) cancel it.
struct PoolWork {
    std::function<void()> run;
    std::function<void()> cancel;
};

class ElasticPool {
  public:
    ElasticPool(size_t max_threads, std::chrono::milliseconds keep_alive);
    ~ElasticPool();
    ElasticPool(const ElasticPool&) = delete;
    ElasticPool& operator=(const ElasticPool&) = delete;

    // Queues the work; after close() the work is cancelled at once instead.
    void submit(PoolWork work);
    // Stops taking work and cancels what has not started.
    void close();
    // Waits until every thread has ended, at most until `deadline`; true when all ended.
    bool wait_idle(std::chrono::steady_clock::time_point deadline);

  private:
    struct State;
    static void thread_loop(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

template <typename T>
struct JobSlot {
    std::mutex mutex;
    std::condition_variable ended;
    std::optional<Result<T, JobFailure>> outcome;

    void finish(Result<T, JobFailure> value) {
        {
            std::lock_guard lock(mutex);
            outcome.emplace(std::move(value));
        }
        ended.notify_all();
    }
};

// Wraps a move-only callable into a copyable std::function.
template <typename F>
std::function<void()> shareable(F&& callable) {
    auto held = std::make_shared<std::decay_t<F>>(std::forward<F>(callable));
    return [held] { (*held)(); };
}

}  // namespace detail

// The waiting end of a blocking job. Dropping it drops the job's result, never the job.
template <typename T>
class JobHandle {
  public:
    JobHandle(uint64_t id, std::shared_ptr<detail::JobSlot<T>> slot)
        : id_(id), slot_(std::move(slot)) {}

    uint64_t id() const { return id_; }

    // Blocks until the job has ended or was cancelled; call once.
    Result<T, JobFailure> wait() {
        std::unique_lock lock(slot_->mutex);
        slot_->ended.wait(lock, [&] { return slot_->outcome.has_value(); });
        return std::move(*slot_->outcome);
    }

  private:
    uint64_t id_;
    std::shared_ptr<detail::JobSlot<T>> slot_;
};

class TaskRuntime {
  public:
    explicit TaskRuntime(TaskRuntimeOptions options = {});
    // Shuts down if that has not happened yet.
    ~TaskRuntime();
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    // Starts `task` on a worker thread; returns its number. A task that throws is logged with
    // its failure text. After shut-down the task is dropped without running.
    template <typename F>
    uint64_t spawn(F&& task) {
        const uint64_t id = next_id();
        auto body = detail::shareable(std::forward<F>(task));
        workers_.submit({[id, body] { run_task(id, body); }, [] {}});
        return id;
    }

    // Starts `job` (returning a non-void value) on the blocking pool. After shut-down the job
    // is cancelled at once.
    template <typename F>
    auto spawn_blocking(F&& job) -> JobHandle<std::invoke_result_t<std::decay_t<F>&>> {
        using T = std::invoke_result_t<std::decay_t<F>&>;
        static_assert(!std::is_void_v<T>, "a blocking job returns a value (a Result)");
        const uint64_t id = next_id();
        auto slot = std::make_shared<detail::JobSlot<T>>();
        auto body = std::make_shared<std::decay_t<F>>(std::forward<F>(job));
        blocking_.submit({[id, slot, body] {
                              try {
                                  slot->finish((*body)());
                              } catch (...) {
                                  slot->finish(unexpected(job_failure_from_current_exception(id)));
                              }
                          },
                          [id, slot] {
                              slot->finish(unexpected(
                                  JobFailure{id, JobFailure::Kind::Cancelled, std::nullopt}));
                          }});
        return JobHandle<T>(id, slot);
    }

    // Stops taking work: tasks not yet started are dropped, jobs not yet started end as
    // cancelled; then waits up to the grace period for running tasks and jobs. Returns true
    // when everything ended in time. Later calls do nothing and return true.
    bool shut_down();

  private:
    uint64_t next_id() { return ++last_id_; }
    static void run_task(uint64_t id, const std::function<void()>& body);

    TaskRuntimeOptions options_;
    std::atomic<uint64_t> last_id_{0};
    std::atomic<bool> shut_down_{false};
    detail::ElasticPool workers_;
    detail::ElasticPool blocking_;
};

}  // namespace kestrova
