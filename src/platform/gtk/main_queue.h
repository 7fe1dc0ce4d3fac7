#pragma once
// The main thread's task queue: tasks posted from any thread run on the GTK main loop in the
// order they were posted, drained by one idle callback at a time. Once closed (the shell is
// gone) it drops what is posted, so a late answer from a worker thread cannot touch freed state.

#include <deque>
#include <functional>
#include <mutex>

namespace kestrova {

class MainQueue {
  public:
    MainQueue() = default;
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;
    ~MainQueue();

    void post(std::function<void()> task);
    // Drops pending tasks and refuses new ones (main thread).
    void close();

  private:
    static int drain(void* self);

    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    unsigned source_ = 0;
    bool closed_ = false;
};

}  // namespace kestrova
