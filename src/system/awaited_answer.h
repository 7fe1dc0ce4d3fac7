#pragma once
// An answer one thread gives and another awaits for a bounded time, and the call that hands a
// task to the main thread and waits for its answer that way. The answer is shared between the
// two sides, so a task that answers after the wait gave up writes into memory that still lives.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kestrova {

template <typename T>
class AwaitedAnswer {
  public:
    void give(T value) {
        {
            std::lock_guard lock(mutex_);
            value_ = std::move(value);
        }
        ready_.notify_all();
    }

    // The answer once it is there, taken out; none when `deadline` came first.
    std::optional<T> take_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        ready_.wait_until(lock, deadline, [&] { return value_.has_value(); });
        return std::exchange(value_, std::nullopt);
    }
    std::optional<T> take_within(std::chrono::milliseconds wait) {
        return take_until(std::chrono::steady_clock::now() + wait);
    }
    // Without waiting.
    std::optional<T> take_now() {
        std::lock_guard lock(mutex_);
        return std::exchange(value_, std::nullopt);
    }
    // However long it takes: only for an answer that is sure to come.
    T take() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return value_.has_value(); });
        return *std::exchange(value_, std::nullopt);
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::optional<T> value_;
};

// Hands `task` to the main thread through `post` (which answers whether it took the task) and
// waits up to `wait` for the task's answer. None when `post` refused or no answer came in time;
// a task the main thread runs later still runs, and its answer is dropped.
template <typename T, typename Post>
std::optional<T> call_and_wait(Post&& post, std::function<T()> task,
                               std::chrono::milliseconds wait) {
    auto answer = std::make_shared<AwaitedAnswer<T>>();
    if (!post([answer, task = std::move(task)] { answer->give(task()); })) {
        return std::nullopt;
    }
    return answer->take_within(wait);
}

}  // namespace kestrova
