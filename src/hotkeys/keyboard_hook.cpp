/*
 * Decides for each key event whether it passes or is swallowed, and hands chords to a waiting
 * recorder or to the main thread. on_key updates the held modifiers, pairs a release with its
 * swallowed press, then tries the recording slot before the bindings. record_shortcut blocks its
 * caller on a RecordingChannel placed in that single slot; whoever swaps a channel out must answer
 * or abandon it, or the recorder waits until its deadline. Where the swallowed-key and bindings
 * mutexes are both held, the swallowed-key one is taken first.
 */
#include "hotkeys/keyboard_hook.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "handle/app.h"
#include "hotkeys/hotkey_manager.h"
#include "platform/shell.h"
#include "system/log.h"

namespace kestrova {
namespace {

constexpr uint32_t kEscVk = 0x1B;

struct ModifierKeys {
    Modifier modifier;
    std::array<uint32_t, 3> vks;  // 0 pads the Win row
};

// In bit order: Ctrl 1, Alt 2, Shift 4, Win 8.
constexpr std::array<ModifierKeys, 4> kModifierKeys = {{
    {Modifier::Ctrl, {0x11, 0xA2, 0xA3}},
    {Modifier::Alt, {0x12, 0xA4, 0xA5}},
    {Modifier::Shift, {0x10, 0xA0, 0xA1}},
    {Modifier::Win, {0x5B, 0x5C, 0}},
}};

// Gives the row in kModifierKeys, which also indexes last_down_ms_. The codes of one row count as
// the same modifier: 0x11, 0xA2 and 0xA3 all give 0. Skipping 0 keeps the padding from matching as
// Win.
std::optional<size_t> modifier_index(uint32_t vk) {
    for (size_t i = 0; i < kModifierKeys.size(); ++i) {
        for (const uint32_t key : kModifierKeys[i].vks) {
            if (key != 0 && key == vk) {
                return i;
            }
        }
    }
    return std::nullopt;
}

// Trace lines show every key the hook sees, so they stay on the console and never reach the
// log file (which can be attached to feedback).
template <typename... Args>
void trace(fmt::format_string<Args...> format, Args&&... args) {
    fmt::print(stdout, "[Kestrova] {}\n", fmt::format(format, std::forward<Args>(args)...));
    std::fflush(stdout);
}

}  // namespace

bool hook_trace_enabled() {
    static const bool enabled = std::getenv("KESTROVA_HOOK_TRACE") != nullptr;
    return enabled;
}

bool RecordingChannel::send(std::optional<Shortcut> chord) {
    std::lock_guard lock(mutex_);
    // The first outcome stands: once there is an answer or an abandon, or the recorder has stopped
    // waiting, a later chord is dropped.
    if (receiver_gone_ || outcome_) {
        return false;
    }
    outcome_ = Outcome{End::Answered, chord};
    changed_.notify_all();
    return true;
}

void RecordingChannel::abandon() {
    std::lock_guard lock(mutex_);
    if (!outcome_) {
        outcome_ = Outcome{End::Abandoned, std::nullopt};
        changed_.notify_all();
    }
}

RecordingChannel::Outcome RecordingChannel::receive_until(
    std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    // The predicate also catches an outcome stored before the wait began, so an early answer is
    // not lost.
    changed_.wait_until(lock, deadline, [&] { return outcome_.has_value(); });
    // Set under the lock that guards the outcome, so a send after the time-out returns false
    // instead of storing an answer that nobody reads.
    receiver_gone_ = true;
    return outcome_.value_or(Outcome{End::TimedOut, std::nullopt});
}

KeyboardHookShared::KeyboardHookShared(App& app, KeySource& keys) : app_(app), keys_(keys) {}

void KeyboardHookShared::replace_bindings(HotkeyBindingList bindings) {
    std::lock_guard lock(bindings_mutex_);
    bindings_ = std::move(bindings);
}

std::shared_ptr<RecordingChannel> KeyboardHookShared::swap_recording(
    std::shared_ptr<RecordingChannel> channel) {
    std::lock_guard lock(recording_mutex_);
    // on_key swaps in null for each ordinary key press in the program's own windows; with the slot
    // already empty, the key source is left alone.
    if (channel || recording_) {
        keys_.set_recording(channel != nullptr);
    }
    std::swap(recording_, channel);
    return channel;
}

bool KeyboardHookShared::clear_recording(const std::shared_ptr<RecordingChannel>& channel) {
    std::lock_guard lock(recording_mutex_);
    // Comparing the pointers stops a recorder that timed out from emptying a slot that a newer
    // recording has filled since.
    if (recording_ != channel) {
        return false;
    }
    keys_.set_recording(false);
    recording_.reset();
    return true;
}

void KeyboardHookShared::track_modifier(size_t index, const KeyEvent& event) {
    const uint32_t bit = static_cast<uint32_t>(kModifierKeys[index].modifier);
    if (event.down) {
        held_bits_.fetch_or(bit);
        last_down_ms_[index] = event.time_ms;
    } else {
        // One bit stands for the left and the right key, so the release of either clears it;
        // pressed_chord asks the key source as well.
        held_bits_.fetch_and(~bit);
    }
    std::lock_guard lock(recording_mutex_);
    if (recording_) {
        log_info("[hotkeys] recording: modifier vk {:#x} {}", event.vk, event.down ? "down" : "up");
    }
}

void KeyboardHookShared::reread_modifiers(const KeyEvent& event) {
    uint32_t bits = 0;
    for (size_t i = 0; i < kModifierCount; ++i) {
        const Modifier modifier = kModifierKeys[i].modifier;
        if (keys_.modifier_down(modifier)) {
            bits |= static_cast<uint32_t>(modifier);
            // The real press was not seen, so this event's time stands in for it and lets
            // pressed_chord treat the bit as recent.
            last_down_ms_[i] = event.time_ms;
        }
    }
    held_bits_.store(bits);
}

// A modifier counts as held if the key source reports it down now, or if its tracked press is at
// most 1500 ms old. The age limit stops a missed release from holding a modifier down for good: a
// press tracked at 1000 counts for a key at 2500 but not at 2501, unless the key source reports
// it.
Shortcut KeyboardHookShared::pressed_chord(const KeyEvent& event) {
    const uint32_t bits = held_bits_.load();
    std::array<bool, kModifierCount> held{};
    for (size_t i = 0; i < kModifierCount; ++i) {
        const Modifier modifier = kModifierKeys[i].modifier;
        const bool tracked = (bits & static_cast<uint32_t>(modifier)) != 0;
        // Unsigned difference: correct across the time stamp's wrap-around.
        const bool recent = event.time_ms - last_down_ms_[i] <= kHeldModifierWindowMs;
        held[i] = keys_.modifier_down(modifier) || (tracked && recent);
    }
    return Shortcut{event.vk, held[0], held[1], held[2], held[3]};
}

KeyDecision KeyboardHookShared::on_key(const KeyEvent& event) {
    if (hook_trace_enabled()) {
        trace("[hotkeys] hook vk {:#x} msg {:#x} flags {:#x}", event.vk, event.raw_type,
              event.raw_flags);
    }
    // Done before the modifier handling, so that this event's own press or release is applied on
    // top of the reread state.
    if (event.keys_missed) {
        reread_modifiers(event);
    }
    if (const auto index = modifier_index(event.vk)) {
        track_modifier(*index, event);
        return KeyDecision::Pass;
    }
    if (!active_) {
        return KeyDecision::Pass;
    }
    if (!event.down) {
        std::lock_guard lock(swallowed_mutex_);
        // Only the release of the remembered key is swallowed. Other releases pass, since a
        // program that saw the press would otherwise believe the key is still down.
        if (swallowed_vk_ == event.vk) {
            swallowed_vk_.reset();
            return KeyDecision::Swallow;
        }
        return KeyDecision::Pass;
    }

    const Shortcut chord = pressed_chord(event);
    if (hook_trace_enabled()) {
        trace("[hotkeys] key down {} (vk {:#x}, flags {:#x})", shortcut_display_text(chord),
              event.vk, event.raw_flags);
    }
    std::shared_ptr<RecordingChannel> recording;
    // Taking the channel out of the slot here gives a recording one chord at most. With another
    // program in front the recording stays pending and the key is matched as usual.
    if (keys_.foreground_is_own_process()) {
        recording = swap_recording(nullptr);
    }
    if (recording) {
        return hand_to_recorder(event, chord, *recording);
    }
    const KeyDecision decision = match(event, chord);
    // Only the key code is compared, so Escape with modifiers held is posted too. An Escape that
    // is bound as a shortcut was swallowed by match and does not get here.
    if (decision == KeyDecision::Pass && event.vk == kEscVk) {
        App* app = &app_;
        // Refused only once the event loop has ended, when no session is left to end.
        (void)app_.shell->run_on_main([app] { on_escape_pressed(*app); });
    }
    return decision;
}

void KeyboardHookShared::on_front_left() {
    if (const auto pending = swap_recording(nullptr)) {
        log_info("[hotkeys] recording ended: no window of the program is in front");
        pending->send(std::nullopt);
    }
}

KeyDecision KeyboardHookShared::hand_to_recorder(const KeyEvent& event, const Shortcut& chord,
                                                 RecordingChannel& channel) {
    log_info("[hotkeys] recording saw {} (tracked {:#06b}, async ctrl {} alt {} shift {})",
             shortcut_display_text(chord), held_bits_.load(), keys_.modifier_down(Modifier::Ctrl),
             keys_.modifier_down(Modifier::Alt), keys_.modifier_down(Modifier::Shift));
    // Esc alone answers with nothing, while a chord such as Ctrl+Esc is recorded like any other.
    const bool plain_esc =
        chord.vk == kEscVk && !chord.ctrl && !chord.alt && !chord.shift && !chord.win;
    channel.send(plain_esc ? std::nullopt : std::optional<Shortcut>(chord));
    std::lock_guard lock(swallowed_mutex_);
    // Remembered so that the release is swallowed along with the press. If the chord is also
    // bound, match then takes its auto-repeats for repeats and does not fire the action.
    swallowed_vk_ = event.vk;
    return KeyDecision::Swallow;
}

KeyDecision KeyboardHookShared::match(const KeyEvent& event, const Shortcut& chord) {
    // Held from the repeat test to the update, so that both see the same swallowed key.
    std::lock_guard swallowed_lock(swallowed_mutex_);
    std::optional<HotkeyAction> action;
    {
        std::lock_guard bindings_lock(bindings_mutex_);
        for (const auto& [shortcut, bound_action] : bindings_) {
            if (shortcut == chord) {
                action = bound_action;
                break;
            }
        }
    }
    if (!action) {
        return KeyDecision::Pass;
    }
    if (swallowed_vk_ == event.vk) {
        return KeyDecision::Swallow;  // an auto-repeat: a held shortcut fires once
    }
    swallowed_vk_ = event.vk;
    App* app = &app_;
    const std::string text = shortcut_display_text(chord);
    const HotkeyAction matched = *action;
    // Refused only once the event loop has ended: the program is exiting, the shortcut is moot.
    (void)app_.shell->run_on_main([app, text, matched] { on_hotkey_pressed(*app, text, matched); });
    return KeyDecision::Swallow;
}

std::shared_ptr<KeyboardHookShared> KeyboardHookState::current_shared() {
    std::lock_guard lock(mutex);
    return shared;
}

void install_keyboard_hook(App& app, const HotkeySettings& settings) {
    KeyboardHookState& state = *app.keyboard_hook;
    std::shared_ptr<KeyboardHookShared> shared;
    {
        std::lock_guard lock(state.mutex);
        if (state.shared) {
            log_error("[hotkeys] keyboard hook was already installed");
            return;
        }
        shared = std::make_shared<KeyboardHookShared>(app, *app.keys);
        state.shared = shared;
    }
    const auto started =
        app.keys->start([shared](const KeyEvent& event) { return shared->on_key(event); },
                        [shared] { shared->on_front_left(); });
    if (!started) {
        report_hook_failure(app, settings, started.error());
        return;
    }
    {
        // Locked only for the flag: apply_hotkey_status takes the same mutex through
        // current_shared and would deadlock if it were still held.
        std::lock_guard lock(state.mutex);
        state.installed = true;
    }
    log_info("[hotkeys] keyboard hook installed");
    // Until this call the binding list is empty, so keys that arrive right after the start match
    // no shortcut.
    apply_hotkey_status(app, settings);
}

void uninstall_keyboard_hook(KeyboardHookState& state) {
    std::shared_ptr<KeyboardHookShared> shared;
    {
        std::lock_guard lock(state.mutex);
        if (!state.installed) {
            return;
        }
        state.installed = false;
        shared = state.shared;
    }
    // Comes before the stop, so that keys still delivered while the source shuts down pass
    // through.
    shared->deactivate();
    shared->keys().stop();
    // No key reaches a recording from now on; one still waiting would hold up the exit.
    if (const auto pending = shared->swap_recording(nullptr)) {
        pending->abandon();
    }
}

std::optional<std::string> record_shortcut(KeyboardHookState& state,
                                           std::chrono::milliseconds limit) {
    const auto shared = state.current_shared();
    if (!shared) {
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto channel = std::make_shared<RecordingChannel>();
    // The new channel is in the slot before the older recorder wakes; that one returns on
    // Abandoned without touching the slot.
    if (const auto older = shared->swap_recording(channel)) {
        older->abandon();
    }
    log_info("[hotkeys] recording a shortcut");

    const RecordingChannel::Outcome outcome = channel->receive_until(deadline);
    switch (outcome.end) {
        case RecordingChannel::End::Answered:
            if (outcome.chord) {
                const std::string text = shortcut_display_text(*outcome.chord);
                log_info("[hotkeys] recorded {}", text);
                return text;
            }
            log_info("[hotkeys] recorded {}", "nothing (Esc)");
            return std::nullopt;
        case RecordingChannel::End::TimedOut:
            // On a time-out the channel may still be in the slot, where the next chord would be
            // swallowed for a recorder that has left. In the other cases whoever ended the
            // recording has already taken it out.
            shared->clear_recording(channel);
            return std::nullopt;
        case RecordingChannel::End::Abandoned:
            return std::nullopt;
    }
    return std::nullopt;
}

void cancel_shortcut_recording(KeyboardHookState& state) {
    const auto shared = state.current_shared();
    if (!shared) {
        return;
    }
    if (const auto pending = shared->swap_recording(nullptr)) {
        pending->send(std::nullopt);
    }
}

void on_escape_pressed(App& app) {
    if (app.escape_pressed) {
        app.escape_pressed();
    }
}

void on_hotkey_pressed(App& app, const std::string& display_text, HotkeyAction action) {
    log_info("[hotkeys] {} pressed", display_text);
    // With no start_action set, the press is logged and nothing else happens.
    if (app.start_action) {
        app.start_action(action);
    }
}

}  // namespace kestrova
