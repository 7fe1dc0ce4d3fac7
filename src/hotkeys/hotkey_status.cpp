/*
 * Keeps the latest status of each action under one mutex: a store overwrites the action's entry or
 * appends it, and a snapshot returns a copy that is read without the lock.
 */
#include "hotkeys/hotkey_status.h"

#include <algorithm>

namespace kestrova {

void HotkeyState::store(const HotkeyStatus& status) {
    std::lock_guard lock(mutex_);
    const auto same_action = std::find_if(statuses_.begin(), statuses_.end(),
                                          [&](const auto& s) { return s.action == status.action; });
    if (same_action != statuses_.end()) {
        *same_action = status;
    } else {
        statuses_.push_back(status);
    }
}

std::vector<HotkeyStatus> HotkeyState::snapshot() const {
    std::lock_guard lock(mutex_);
    return statuses_;
}

}  // namespace kestrova
