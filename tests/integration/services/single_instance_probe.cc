// A tiny program for the single-instance tests: claims the single instance in the folder given
// as its first argument and prints "primary", "handed-over" or "error: ...". As the running
// instance it appends one line to the file given as its second argument for every hand-over,
// saying whether the callback ran on the main thread, and ends when its standard input closes.
// (Built as its own executable; the .cc suffix keeps it out of the integration test binary.)

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>

#include "platform/single_instance.h"

namespace {

class MainQueue {
  public:
    void post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        changed_.notify_one();
    }
    void run_until_quit() {
        std::unique_lock lock(mutex_);
        while (!quit_) {
            changed_.wait(lock, [&] { return quit_ || !tasks_.empty(); });
            while (!tasks_.empty()) {
                auto task = std::move(tasks_.front());
                tasks_.pop_front();
                lock.unlock();
                task();
                lock.lock();
            }
        }
    }
    void quit() {
        post([this] { quit_ = true; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> tasks_;
    bool quit_ = false;
};

// One whole line in one write: the log's console echo from the instance's listening thread
// goes to the same output and must not land inside it.
void report(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: single_instance_probe <folder> <marker-file>\n";
        return 64;
    }
    const std::string marker = argv[2];
    const auto main_thread = std::this_thread::get_id();
    MainQueue queue;
    kestrova::SingleInstanceOptions options;
    options.folder = argv[1];
    options.on_second_instance = [&] {
        std::ofstream(marker, std::ios::app)
            << (std::this_thread::get_id() == main_thread ? "show on main\n" : "show off main\n");
    };
    options.post_to_main = [&](std::function<void()> task) { queue.post(std::move(task)); };

    auto claimed = kestrova::claim_single_instance(std::move(options));
    if (!claimed) {
        report("error: " + claimed.error());
        return 2;
    }
    if (!*claimed) {
        report("handed-over");
        return 0;
    }
    report("primary");
    std::thread stdin_watch([&] {
        char byte;
        while (::read(STDIN_FILENO, &byte, 1) > 0) {
        }
        queue.quit();
    });
    queue.run_until_quit();
    stdin_watch.join();
    return 0;
}
