/*
 * Runs queued work on two thread pools, one for workers and one for blocking jobs, that start
 * threads on demand and let idle ones end. A submission queues its work and starts a thread when
 * the queue outgrows the idle ones; that thread loops over the queue and finally hands over its
 * own handle to be joined. One mutex per pool guards everything the submitter, the threads and the
 * closing code share. Closing cancels what is still queued but lets running work finish, so it
 * must come before any wait for the threads to end. Exceptions caught from a task become a failure
 * record, then a log line.
 */
#include "system/tasks.h"

#include <deque>
#include <exception>
#include <list>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "system/log.h"

namespace kestrova {

std::string job_failure_text(const JobFailure& failure) {
    if (failure.kind == JobFailure::Kind::NotStarted) {
        return std::string(kFailedToSpawnThread);
    }
    if (failure.kind == JobFailure::Kind::Cancelled) {
        return fmt::format("task {} was cancelled", failure.job_id);
    }
    // With a message, job 7 throwing `bad "x"` gives `task 7 panicked with message "bad \"x\""`.
    // Escaping also keeps a message with line breaks on one line.
    if (failure.message) {
        return fmt::format("task {} panicked with message {}", failure.job_id,
                           quoted_with_escapes(*failure.message));
    }
    return fmt::format("task {} panicked", failure.job_id);
}

std::string quoted_with_escapes(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the `< 0x20` test
        // below; as unsigned values they don't, so UTF-8 sequences are copied unchanged.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (byte < 0x20 || byte == 0x7f) {
                    out += fmt::format("\\u{{{:x}}}", byte);
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

// Must be called while an exception is being handled: the bare `throw` rethrows it to sort it by
// type, and without a current exception it would end the program. A type not listed leaves the
// message empty, which selects the shorter failure text.
JobFailure job_failure_from_current_exception(uint64_t job_id) {
    JobFailure failure{job_id, JobFailure::Kind::Panicked, std::nullopt};
    try {
        throw;
    } catch (const std::exception& error) {
        failure.message = error.what();
    } catch (const std::string& text) {
        failure.message = text;
    } catch (const char* text) {
        failure.message = std::string(text ? text : "");
    } catch (...) {
    }
    return failure;
}

// Turns the system's refusal to create a thread into an error value, which lets submit() recover
// instead of unwinding with its queue entry half handled.
Result<std::thread, std::string> start_std_thread(std::function<void()> body) {
    try {
        return std::thread(std::move(body));
    } catch (const std::system_error& error) {
        return unexpected(std::string(error.what()));
    }
}

namespace detail {

struct ElasticPool::State {
    std::mutex mutex;
    std::condition_variable work_ready;
    std::condition_variable all_ended;
    std::deque<PoolWork> queue;
    // A list, because each thread keeps an iterator to its own entry, which must stay valid while
    // others are added and removed.
    std::list<std::thread> running;  // one entry per thread that has not ended
    std::vector<std::thread> ended;  // threads that have ended, still to be joined
    // Threads waiting for work. A notified thread still counts until it has the mutex again, so
    // this is compared with the queue length rather than with zero.
    size_t idle = 0;
    bool closed = false;
    size_t max_threads;
    std::chrono::milliseconds keep_alive;
    ThreadStarter starter;
};

ElasticPool::ElasticPool(size_t max_threads, std::chrono::milliseconds keep_alive,
                         ThreadStarter starter)
    : state_(std::make_unique<State>()) {
    // A limit of zero is raised to one, since otherwise no submission could ever start a thread.
    state_->max_threads = max_threads == 0 ? 1 : max_threads;
    state_->keep_alive = keep_alive;
    state_->starter = starter ? std::move(starter) : ThreadStarter(start_std_thread);
}

ElasticPool::~ElasticPool() {
    close();
    {
        // Waits without a time limit: the threads use the state by reference, so it must outlive
        // the last of them.
        std::unique_lock lock(state_->mutex);
        state_->all_ended.wait(lock, [&] { return state_->running.empty(); });
    }
    join_finished();
}

void ElasticPool::join_finished() {
    std::vector<std::thread> ended;
    {
        std::lock_guard lock(state_->mutex);
        // The handles are taken out under the lock but joined after it is released, so other
        // threads can use the pool meanwhile.
        ended.swap(state_->ended);
    }
    for (std::thread& thread : ended) {
        thread.join();
    }
}

std::optional<Unrun> ElasticPool::submit(PoolWork work) {
    // Comes before the lock is taken, because it locks the same non-recursive mutex.
    join_finished();
    std::unique_lock lock(state_->mutex);
    if (state_->closed) {
        lock.unlock();
        work.cancel(Unrun::ShutDown);
        return Unrun::ShutDown;
    }
    state_->queue.push_back(std::move(work));
    // With one idle thread, a first entry gives 1 > 1, which is false, and is left to it; a second
    // one queued before it wakes gives 2 > 1 and starts another thread, if the limit allows.
    if (state_->queue.size() > state_->idle && state_->running.size() < state_->max_threads) {
        // The new thread waits for this lock before it looks at its entry.
        const auto self = state_->running.emplace(state_->running.end());
        State& state = *state_;
        auto started = state_->starter([&state, self] { thread_loop(state, self); });
        if (started) {
            *self = std::move(*started);
        } else {
            state_->running.erase(self);
            log_error("Unable to start a runtime thread: {}", started.error());
            // The lock has been held since the push, so the back entry is still this submission's.
            // If other threads are running, or the work may wait for one, it stays queued, and a
            // later submission can try again to start a thread.
            if (state_->running.empty() && !state_->queue.back().waits_for_thread) {
                // No thread will ever take it: give it back rather than let its waiter hang.
                PoolWork orphan = std::move(state_->queue.back());
                state_->queue.pop_back();
                lock.unlock();
                orphan.cancel(Unrun::NoThread);
                return Unrun::NoThread;
            }
        }
    }
    lock.unlock();
    state_->work_ready.notify_one();
    return std::nullopt;
}

// Cancels queued work outside the lock, so a cancel handler may call back into the pool. Calling
// it again finds an empty queue and does no harm.
void ElasticPool::close() {
    std::deque<PoolWork> pending;
    {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
        pending.swap(state_->queue);
    }
    state_->work_ready.notify_all();
    for (auto& work : pending) {
        work.cancel(Unrun::ShutDown);
    }
}

// Idle threads count as running until they end, so without a prior close() this also waits out
// their keep-alive time. Returns false if the deadline passes first.
bool ElasticPool::wait_idle(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(state_->mutex);
    return state_->all_ended.wait_until(lock, deadline, [&] { return state_->running.empty(); });
}

// A thread that ends hands its own handle to `ended`, where the next submission or the pool's
// destructor joins it (a thread cannot join itself).
void ElasticPool::thread_loop(State& state, std::list<std::thread>::iterator self) {
    std::unique_lock lock(state.mutex);
    for (;;) {
        if (state.queue.empty() && !state.closed) {
            ++state.idle;
            state.work_ready.wait_for(lock, state.keep_alive,
                                      [&] { return !state.queue.empty() || state.closed; });
            --state.idle;
        }
        if (state.queue.empty()) {
            break;  // closed, or idle for the keep-alive time
        }
        PoolWork work = std::move(state.queue.front());
        state.queue.pop_front();
        lock.unlock();
        work.run();
        work = {};  // what the work held goes away outside the lock
        lock.lock();
    }
    // The handle must be moved out before the entry is erased, as destroying a joinable
    // std::thread terminates the program.
    state.ended.push_back(std::move(*self));
    state.running.erase(self);
    if (state.running.empty()) {
        state.all_ended.notify_all();
    }
}

}  // namespace detail

TaskRuntime::TaskRuntime(const TaskRuntimeOptions& options)
    : options_(options),
      workers_(options.max_workers, options.idle_keep_alive, options.start_thread),
      blocking_(options.max_blocking_threads, options.idle_keep_alive, options.start_thread) {}

// Workers first: a task that starts a job from now on gets it cancelled at once. The pools'
// destructors then join their threads.
TaskRuntime::~TaskRuntime() {
    workers_.close();
    blocking_.close();
}

void TaskRuntime::run_task(uint64_t id, const std::function<void()>& body) {
    try {
        body();
    } catch (...) {
        log_error(job_failure_text(job_failure_from_current_exception(id)));
    }
}

bool TaskRuntime::shut_down() {
    // Workers first: a task that starts a job from now on gets it cancelled at once.
    workers_.close();
    blocking_.close();
    // Both waits share one deadline: if the grace is 5 seconds and the workers take 3, the
    // blocking jobs have 2 left.
    const auto deadline = std::chrono::steady_clock::now() + options_.shutdown_grace;
    const bool workers_ended = workers_.wait_idle(deadline);
    const bool jobs_ended = blocking_.wait_idle(deadline);
    if (!workers_ended || !jobs_ended) {
        log_error("Task runtime shut down with work still running");
    }
    return workers_ended && jobs_ended;
}

}  // namespace kestrova
