#pragma once
// The task runtime: fire-and-forget tasks on worker threads, and blocking jobs on a separate
// blocking pool whose outcome a task can wait for. Both pools start threads on demand up to
// their limit and let idle threads go after a while, so a task that waits (on a job, a dialog)
// holds one thread without starving the others.
//
// A job that throws, that the runtime drops before it ran, or that no thread could be started
// for ends as a JobFailure carrying the job's number; job_failure_text gives the failure as
// text. Nothing is ever interrupted: shut-down drops the tasks that have not started, cancels the
// jobs that have not started and waits (up to a grace period) for what runs.
//
// The runtime owns its threads: a thread that ends on its own is joined by the next submission,
// and destroying the runtime joins them all. So whatever a task uses must outlive the runtime,
// or the runtime must have shut down in time (see shut_down).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "system/result.h"

namespace kestrova {

// What a task or job answers when no thread could be started to run it.
inline constexpr std::string_view kFailedToSpawnThread = "failed to spawn thread";
// What spawn answers after shut-down.
inline constexpr std::string_view kRuntimeShutDown = "the task runtime has shut down";

struct JobFailure {
    enum class Kind { Panicked, Cancelled, NotStarted };
    uint64_t job_id = 0;
    Kind kind = Kind::Panicked;
    std::optional<std::string> message;  // the exception's text, when it had one
};

// "task {} panicked with message {}" (the message quoted with escapes), "task {} panicked",
// "task {} was cancelled" or "failed to spawn thread".
std::string job_failure_text(const JobFailure& failure);

// `text` in double quotes, with backslash escapes for quotes, backslashes and control characters.
std::string quoted_with_escapes(const std::string& text);

// The failure a job's pending exception stands for; call inside a catch block.
JobFailure job_failure_from_current_exception(uint64_t job_id);

// Starts a thread that runs `body`; the failure's text when none can be started.
using ThreadStarter = std::function<Result<std::thread, std::string>(std::function<void()> body)>;

// The starter over std::thread.
Result<std::thread, std::string> start_std_thread(std::function<void()> body);

struct TaskRuntimeOptions {
    size_t max_workers = 32;
    size_t max_blocking_threads = 128;
    std::chrono::milliseconds idle_keep_alive{10'000};
    // How long shut_down waits for running tasks and jobs before it leaves them to end alone.
    std::chrono::milliseconds shutdown_grace{5'000};
    ThreadStarter start_thread = start_std_thread;
};

namespace detail {

// Why a pool gives work back unrun.
enum class Unrun { ShutDown, NoThread };

// One piece of work as a pool holds it: run it, or (never both) give it back unrun.
struct PoolWork {
    std::function<void()> run;
    std::function<void(Unrun)> cancel;
    // Stays queued, rather than given back, when no thread runs and none could be started.
    bool waits_for_thread = false;
};

class ElasticPool {
  public:
    ElasticPool(size_t max_threads, std::chrono::milliseconds keep_alive, ThreadStarter starter);
    // Closes the pool and joins every thread it started.
    ~ElasticPool();
    ElasticPool(const ElasticPool&) = delete;
    ElasticPool& operator=(const ElasticPool&) = delete;

    // Queues the work, starting a thread for it when none is free. Gives the work back unrun
    // (cancel is called, then the reason is answered) after close(), or when no thread runs and
    // none could be started, unless it waits for a thread: it then runs on the next thread a
    // later submission starts.
    std::optional<Unrun> submit(PoolWork work);
    // Stops taking work and cancels what has not started.
    void close();
    // Waits until every thread has ended, at most until `deadline`; true when all ended.
    bool wait_idle(std::chrono::steady_clock::time_point deadline);

  private:
    struct State;
    static void thread_loop(State& state, std::list<std::thread>::iterator self);
    void join_finished();
    std::unique_ptr<State> state_;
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
    explicit TaskRuntime(const TaskRuntimeOptions& options = {});
    // Stops taking work and joins every thread, however long what runs takes.
    ~TaskRuntime();
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    // Starts `task` on a worker thread; returns its number. A task that throws is logged with
    // its failure text. After shut-down, or when no thread can be started for it, the task is
    // dropped without running and the answer is kRuntimeShutDown or kFailedToSpawnThread.
    template <typename F>
    Result<uint64_t, std::string> spawn(F&& task) {
        const uint64_t id = next_id();
        auto body = detail::shareable(std::forward<F>(task));
        if (const auto unrun =
                workers_.submit({[id, body] { run_task(id, body); }, [](detail::Unrun) {}})) {
            return unexpected(std::string(*unrun == detail::Unrun::NoThread ? kFailedToSpawnThread
                                                                            : kRuntimeShutDown));
        }
        return id;
    }

    // As spawn, but a task that no thread can be started for stays queued and runs on the
    // thread the next submission starts; it is dropped only by shut-down (kRuntimeShutDown).
    template <typename F>
    Result<uint64_t, std::string> spawn_queued(F&& task) {
        const uint64_t id = next_id();
        auto body = detail::shareable(std::forward<F>(task));
        if (workers_.submit({[id, body] { run_task(id, body); }, [](detail::Unrun) {}, true})) {
            return unexpected(std::string(kRuntimeShutDown));
        }
        return id;
    }

    // Starts `job` (returning a non-void value) on the blocking pool. After shut-down the job
    // is cancelled at once; when no thread can be started for it, it ends as NotStarted.
    template <typename F>
    auto spawn_blocking(F&& job) -> JobHandle<std::invoke_result_t<std::decay_t<F>&>> {
        using T = std::invoke_result_t<std::decay_t<F>&>;
        static_assert(!std::is_void_v<T>, "a blocking job returns a value (a Result)");
        const uint64_t id = next_id();
        auto slot = std::make_shared<detail::JobSlot<T>>();
        auto body = std::make_shared<std::decay_t<F>>(std::forward<F>(job));
        // The slot answers the waiter in every case, so what submit gives back is known there.
        [[maybe_unused]] const auto unrun = blocking_.submit(
            {[id, slot, body] {
                 try {
                     slot->finish((*body)());
                 } catch (...) {
                     slot->finish(unexpected(job_failure_from_current_exception(id)));
                 }
             },
             [id, slot](detail::Unrun why) {
                 const auto kind = why == detail::Unrun::NoThread ? JobFailure::Kind::NotStarted
                                                                  : JobFailure::Kind::Cancelled;
                 slot->finish(unexpected(JobFailure{id, kind, std::nullopt}));
             }});
        return JobHandle<T>(id, slot);
    }

    // Stops taking work: tasks not yet started are dropped, jobs not yet started end as
    // cancelled; then waits up to the grace period for running tasks and jobs. Returns true
    // when everything ended in time; false means work still runs, and destroying the runtime
    // would wait for it. Later calls wait again, each up to the grace period.
    bool shut_down();

  private:
    uint64_t next_id() { return ++last_id_; }
    static void run_task(uint64_t id, const std::function<void()>& body);

    TaskRuntimeOptions options_;
    std::atomic<uint64_t> last_id_{0};
    detail::ElasticPool workers_;
    detail::ElasticPool blocking_;
};

}  // namespace kestrova
