/*
 * Carries the shortcut settings to the keyboard hook and reports how each action fared. The parsed
 * bindings replace the hook's list first, then the distinct chords are claimed from the key
 * source, and each action's status follows from the refusal found for its chord. A status is
 * stored before it is emitted, so a reader that reacts to the event finds the new value in the
 * state.
 */
#include "hotkeys/hotkey_manager.h"

#include <algorithm>

#include "events/events.h"
#include "handle/app.h"
#include "hotkeys/hotkey_bindings.h"
#include "hotkeys/keyboard_hook.h"
#include "system/log.h"

namespace kestrova {
namespace {

void publish(App& app, const HotkeyStatus& status) {
    store_hotkey_status(*app.hotkey_state, status);
    emit_hotkey_status(app, status);
}

std::string display_or_empty(const std::optional<Shortcut>& shortcut) {
    return shortcut ? shortcut_display_text(*shortcut) : std::string();
}

}  // namespace

void apply_hotkey_status(App& app, const HotkeySettings& settings) {
    const auto shared = app.keyboard_hook->current_shared();
    if (!shared) {
        return;
    }
    const auto bindings = build_hotkey_bindings(settings);
    HotkeyBindingList bound;
    std::vector<Shortcut> chords;  // each distinct chord once, to be claimed from the desktop
    for (const HotkeyBinding& binding : bindings) {
        if (!binding.shortcut) {
            continue;
        }
        // Actions that share a chord all enter the list; KeyboardHookShared::match stops at the
        // first, so the earlier action in binding order is the one that fires.
        bound.emplace_back(*binding.shortcut, binding.action);
        if (std::find(chords.begin(), chords.end(), *binding.shortcut) == chords.end()) {
            chords.push_back(*binding.shortcut);
        }
    }
    shared->replace_bindings(std::move(bound));
    const auto refusals = shared->keys().claim(chords);

    for (const HotkeyBinding& binding : bindings) {
        const std::string text = display_or_empty(binding.shortcut);
        log_info("[hotkeys] {} = {}", hotkey_action_debug_name(binding.action),
                 binding.shortcut ? text : "off");
        HotkeyStatus status{binding.action, text, HotkeyStatusKind::Disabled, std::nullopt};
        if (binding.shortcut) {
            // The index in chords is also the index in refusals. If the first and fourth actions
            // share a chord, both find index 0 and get the same status. An index past the end of
            // refusals counts as not refused.
            const size_t index =
                std::find(chords.begin(), chords.end(), *binding.shortcut) - chords.begin();
            const auto& refusal = index < refusals.size() ? refusals[index] : std::nullopt;
            status.status = refusal ? HotkeyStatusKind::Conflict : HotkeyStatusKind::Registered;
            if (refusal) {
                log_error("[hotkeys] {} ({}) is not available: {}",
                          hotkey_action_debug_name(binding.action), text, *refusal);
            }
        }
        publish(app, status);
    }
}

void report_hook_failure(App& app, const HotkeySettings& settings, const std::string& message) {
    log_error("[hotkeys] keyboard hook failed: {}", message);
    for (const HotkeyBinding& binding : build_hotkey_bindings(settings)) {
        publish(app, HotkeyStatus{binding.action, display_or_empty(binding.shortcut),
                                  HotkeyStatusKind::Conflict, message});
    }
}

void store_hotkey_status(HotkeyState& state, const HotkeyStatus& status) {
    state.store(status);
}

void emit_hotkey_status(App& app, const HotkeyStatus& status) {
    const auto emitted = emit_hotkey_status_event(*app.shell, status);
    // A failed emit is only logged; the status is already stored by then when publish is the
    // caller.
    if (!emitted) {
        log_error("Failed to emit hotkey status event: {}", emitted.error());
    }
}

}  // namespace kestrova
