#pragma once
// The keyboard hook: matches the key events of a KeySource against the bound shortcuts,
// swallows a matched key (its press, its repeats and its release) and posts the action to the
// main thread, and an Escape nothing took as well; while a shortcut recording is pending and one of
// the program's own windows is in front, hands the next chord to the recorder instead. A recording
// ends with nothing when the program leaves the front, as the window's own focus cannot tell: the
// recorder's keyboard grab takes the focus from the page for as long as it lasts.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hotkeys/shortcut.h"
#include "platform/keys.h"
#include "settings/settings.h"
#include "values/hotkey_action.h"

namespace kestrova {

struct App;

inline constexpr uint32_t kHeldModifierWindowMs = 1'500;
inline constexpr std::chrono::seconds kShortcutRecordingLimit{15};

// True when KESTROVA_HOOK_TRACE is present (an empty value too); read once per process.
bool hook_trace_enabled();

// One pending recording's answer: a chord, or nothing (Esc alone, or a cancel). The hook hands
// the answer over without waiting: a recorder that has given up simply does not take it.
class RecordingChannel {
  public:
    enum class End { Answered, TimedOut, Abandoned };
    struct Outcome {
        End end = End::TimedOut;
        std::optional<Shortcut> chord;  // for Answered: none means nothing
    };

    // False when the recorder is no longer waiting.
    bool send(std::optional<Shortcut> chord);
    // The recording ends without an answer: a newer one took its place, or the hook stopped.
    void abandon();
    Outcome receive_until(std::chrono::steady_clock::time_point deadline);

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Outcome> outcome_;
    bool receiver_gone_ = false;
};

using HotkeyBindingList = std::vector<std::pair<Shortcut, HotkeyAction>>;

// Created by the first install and kept for the rest of the run.
class KeyboardHookShared {
  public:
    KeyboardHookShared(App& app, KeySource& keys);

    // The hook procedure, called on the key thread for every event the source delivers.
    KeyDecision on_key(const KeyEvent& event);
    // Called on the key thread when no window of the program is in front any more.
    void on_front_left();

    void replace_bindings(HotkeyBindingList bindings);
    // Puts `channel` into the recording slot and gives back what was there. The key source's
    // recording mode follows the slot, changed before the slot under the same lock, so the key
    // thread never finds a recording with the mode off nor the mode left on without one.
    std::shared_ptr<RecordingChannel> swap_recording(std::shared_ptr<RecordingChannel> channel);
    // Empties the slot when it still holds `channel`; false when it holds another one.
    bool clear_recording(const std::shared_ptr<RecordingChannel>& channel);

    void deactivate() { active_ = false; }
    KeySource& keys() { return keys_; }

  private:
    static constexpr size_t kModifierCount = 4;

    void track_modifier(size_t index, const KeyEvent& event);
    // Takes the held modifiers from the desktop's state of `event`, dropping what was tracked.
    void reread_modifiers(const KeyEvent& event);
    Shortcut pressed_chord(const KeyEvent& event);
    KeyDecision hand_to_recorder(const KeyEvent& event, const Shortcut& chord,
                                 RecordingChannel& channel);
    KeyDecision match(const KeyEvent& event, const Shortcut& chord);

    App& app_;
    KeySource& keys_;
    std::atomic<bool> active_{true};

    std::mutex bindings_mutex_;
    HotkeyBindingList bindings_;

    std::mutex recording_mutex_;
    std::shared_ptr<RecordingChannel> recording_;

    std::mutex swallowed_mutex_;
    std::optional<uint32_t> swallowed_vk_;

    // Held-modifier bits (Ctrl 1, Alt 2, Shift 4, Win 8) and each one's last key-down time.
    std::atomic<uint32_t> held_bits_{0};
    std::array<uint32_t, kModifierCount> last_down_ms_{};
};

struct KeyboardHookState {
    std::mutex mutex;
    bool installed = false;
    std::shared_ptr<KeyboardHookShared> shared;  // set by the first install, never replaced

    std::shared_ptr<KeyboardHookShared> current_shared();
};

// Starts the key source and publishes the shortcuts' statuses. Called once at start-up.
void install_keyboard_hook(App& app, const HotkeySettings& settings);

// Stops the key source; keys pass through from now on. Safe to call again.
void uninstall_keyboard_hook(KeyboardHookState& state);

// Waits up to `limit` for the next chord pressed while the program is in front; none for Esc,
// a cancel, a newer recording, the time limit, or no hook.
std::optional<std::string> record_shortcut(KeyboardHookState& state,
                                           std::chrono::milliseconds limit);

// Ends a pending recording with none.
void cancel_shortcut_recording(KeyboardHookState& state);

// Runs on the main thread for every matched shortcut.
void on_hotkey_pressed(App& app, const std::string& display_text, HotkeyAction action);
// An Escape that no shortcut or recording took: App::escape_pressed, on the main thread.
void on_escape_pressed(App& app);

}  // namespace kestrova
