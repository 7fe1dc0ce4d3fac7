#pragma once
// The published states of the global shortcuts, one per action, shared between the key
// machinery that stores them and the page that reads them.

#include <mutex>
#include <vector>

#include "values/hotkey_status.h"

namespace kestrova {

// At most one status per action, kept in the order actions were first stored.
class HotkeyState {
  public:
    void store(const HotkeyStatus& status);
    std::vector<HotkeyStatus> snapshot() const;

  private:
    mutable std::mutex mutex_;
    std::vector<HotkeyStatus> statuses_;
};

}  // namespace kestrova
