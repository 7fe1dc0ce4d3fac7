#pragma once
// Where the orderly exit keeps its progress (exit/orderly_exit.h reads and writes it).

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

namespace kestrova {

struct ExitState {
    std::mutex mutex;
    bool under_way = false;
    // The X display is gone: no window call can be carried out any more, and the threads that
    // used the display are stuck in its error handler for good.
    std::atomic<bool> display_lost{false};
    int code = 0;
    // False when background work was still running after the task runtime's grace period.
    bool drained = true;
    // The executable `main` starts in this process's place once the shut-down has run.
    std::optional<std::filesystem::path> restart;
    // Finishes the background work and then ends the event loop; joined after the loop.
    std::thread finisher;

    ~ExitState() {
        if (finisher.joinable()) {
            finisher.join();
        }
    }
};

}  // namespace kestrova
