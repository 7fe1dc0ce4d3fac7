/*
 * One process-wide set, guarded by its mutex, gains an entry per begin and loses one per end, so
 * the two must pair up.
 */
#include "catalog/captures_in_flight.h"

#include <mutex>
#include <set>

namespace kestrova {
namespace {

struct InFlight {
    std::mutex mutex;
    std::multiset<std::filesystem::path> files;  // two threads may try one name at once
};

InFlight& in_flight() {
    static InFlight state;
    return state;
}

}  // namespace

void begin_capture_in_flight(const std::filesystem::path& file) {
    InFlight& state = in_flight();
    std::lock_guard lock(state.mutex);
    state.files.insert(file);
}

void end_capture_in_flight(const std::filesystem::path& file) {
    InFlight& state = in_flight();
    std::lock_guard lock(state.mutex);
    // Erasing by value would drop every equal entry; after two begins, one end leaves the file in
    // flight.
    if (const auto found = state.files.find(file); found != state.files.end()) {
        state.files.erase(found);
    }
}

bool capture_in_flight(const std::filesystem::path& file) {
    InFlight& state = in_flight();
    std::lock_guard lock(state.mutex);
    // Paths compare as written, so callers must spell the file alike.
    return state.files.contains(file);
}

}  // namespace kestrova
