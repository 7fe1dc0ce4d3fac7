/*
 * Hands key events to the handler given to start, on the calling thread, and answers claims from
 * lists the test fills in. Until a start succeeds there is no handler and events pass. The
 * recording state alone has a mutex and a condition variable, so that a test can wait for it while
 * another thread changes it.
 */
#include "fakes/fake_keys.h"

namespace kestrova::test {

KeyDecision FakeKeySource::send(const KeyEvent& event) {
    return handler_ ? handler_(event) : KeyDecision::Pass;
}

KeyDecision FakeKeySource::press(uint32_t vk, uint32_t time_ms) {
    return send(KeyEvent{vk, true, time_ms, 0, 0});
}

KeyDecision FakeKeySource::release(uint32_t vk, uint32_t time_ms) {
    return send(KeyEvent{vk, false, time_ms, 0, 0});
}

void FakeKeySource::leave_front() {
    // Cleared before the report, so a handler that asks foreground_is_own_process already gets
    // false.
    foreground_own = false;
    if (front_left_) {
        front_left_();
    }
}

Result<void, std::string> FakeKeySource::start(KeyHandler on_key, FrontLeftHandler on_front_left) {
    if (start_error) {
        return unexpected(*start_error);
    }
    handler_ = std::move(on_key);
    front_left_ = std::move(on_front_left);
    running = true;
    return {};
}

void FakeKeySource::stop() {
    ++stop_calls;
    running = false;
}

std::vector<std::optional<std::string>> FakeKeySource::claim(const std::vector<Shortcut>& chords) {
    claims.push_back(chords);
    // One entry for each chord, in the order asked; an empty entry means it was claimed.
    std::vector<std::optional<std::string>> outcome;
    for (const Shortcut& chord : chords) {
        std::optional<std::string> reason;
        if (!running) {
            reason = "the key source is not running";
        }
        // A listed refusal replaces the reason set above, and the last match wins when a chord is
        // listed twice.
        for (const auto& [taken, why] : refused) {
            if (taken == chord) {
                reason = why;
            }
        }
        outcome.push_back(reason);
    }
    return outcome;
}

bool FakeKeySource::modifier_down(Modifier modifier) {
    return (modifiers_down & static_cast<uint32_t>(modifier)) != 0;
}

void FakeKeySource::set_recording(bool pending) {
    std::lock_guard lock(recording_mutex_);
    recording_ = pending;
    // Counts announcements of true, so a repeated one counts again and an end does not lower the
    // number.
    if (pending) {
        ++recordings_started_;
    }
    recording_changed_.notify_all();
}

void FakeKeySource::wait_recordings_started(int count) {
    std::unique_lock lock(recording_mutex_);
    // Compares a running total, so a recording that began and ended before this call still
    // satisfies the wait.
    recording_changed_.wait(lock, [&] { return recordings_started_ >= count; });
}

bool FakeKeySource::recording_pending() {
    std::lock_guard lock(recording_mutex_);
    return recording_;
}

}  // namespace kestrova::test
