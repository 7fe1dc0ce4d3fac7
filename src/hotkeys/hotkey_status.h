#pragma once
// The published state of each global shortcut: what the page shows beside each action.

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hotkeys/hotkey_action.h"

namespace kestrova {

enum class HotkeyStatusKind { Registered, Conflict, Disabled };

template <>
struct EnumNames<HotkeyStatusKind> {
    static constexpr std::array<std::string_view, 3> names = {"registered", "conflict", "disabled"};
};

struct HotkeyStatus {
    HotkeyAction action = HotkeyAction::CaptureArea;
    std::string shortcut;  // display text; empty when the action has no shortcut
    HotkeyStatusKind status = HotkeyStatusKind::Disabled;
    std::optional<std::string> message;  // always none: reasons go to the log

    bool operator==(const HotkeyStatus&) const = default;
};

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
