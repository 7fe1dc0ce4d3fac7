/*
 * Lets any thread hand work to the GTK main loop. One mutex guards the task list, the closed flag
 * and the idle source's id, where a nonzero id means a drain is already scheduled, so a burst of
 * posts shares one callback.
 */
#include "platform/gtk/main_queue.h"

#include <glib.h>

#include <exception>
#include <string>

#include "system/log.h"

namespace kestrova {

MainQueue::~MainQueue() {
    close();
}

void MainQueue::post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (closed_) {
        return;
    }
    tasks_.push_back(std::move(task));
    if (source_ == 0) {
        source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, this, nullptr);
    }
}

void MainQueue::close() {
    // Declared before the lock, so the dropped tasks are destroyed after the mutex is released and
    // their destructors may call post.
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(mutex_);
    closed_ = true;
    if (source_ != 0) {
        g_source_remove(source_);
        source_ = 0;
    }
    dropped.swap(tasks_);
}

int MainQueue::drain(void* data) {
    auto* self = static_cast<MainQueue*>(data);
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard lock(self->mutex_);
        // Tasks run outside the lock, so one may post again; with the id cleared, that schedules a
        // new drain.
        tasks.swap(self->tasks_);
        self->source_ = 0;
    }
    for (auto& task : tasks) {
        try {
            task();
        } catch (const std::exception& error) {
            log_error(std::string("a main-thread task failed: ") + error.what());
        }
    }
    return G_SOURCE_REMOVE;
}

}  // namespace kestrova
