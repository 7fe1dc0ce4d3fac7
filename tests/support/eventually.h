#pragma once
// Polls a condition that another thread makes true, for tests that cannot wait on a signal.

#include <chrono>
#include <functional>
#include <thread>

namespace kestrova::test {

// True once `done` holds; false when it still does not after `limit`.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace kestrova::test
