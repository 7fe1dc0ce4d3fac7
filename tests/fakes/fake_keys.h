#pragma once
// A key source driven by the test: key events are delivered on the test's thread, the
// desktop's modifier state and the window in front are set by hand, and claimed chords can be
// refused as if another program held them.

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/keys.h"

namespace kestrova::test {

class FakeKeySource : public KeySource {
  public:
    std::optional<std::string> start_error;
    std::vector<std::pair<Shortcut, std::string>> refused;  // chord → reason
    bool foreground_own = false;
    uint32_t modifiers_down = 0;  // Modifier bits the desktop reports down

    bool running = false;
    int stop_calls = 0;
    std::vector<std::vector<Shortcut>> claims;

    // Waits until the hook has announced `count` recordings in all.
    void wait_recordings_started(int count);
    bool recording_pending();

    // Delivers one event to the hook; Pass when no hook runs.
    KeyDecision send(const KeyEvent& event);
    KeyDecision press(uint32_t vk, uint32_t time_ms = 0);
    KeyDecision release(uint32_t vk, uint32_t time_ms = 0);
    // Another program comes to the front; reported to the hook as the X11 source reports it
    // during a recording (which may already have ended by the time the report arrives).
    void leave_front();

    Result<void, std::string> start(KeyHandler on_key, FrontLeftHandler on_front_left) override;
    void stop() override;
    std::vector<std::optional<std::string>> claim(const std::vector<Shortcut>& chords) override;
    bool modifier_down(Modifier modifier) override;
    bool foreground_is_own_process() override { return foreground_own; }
    void set_recording(bool pending) override;

  private:
    KeyHandler handler_;
    FrontLeftHandler front_left_;
    std::mutex recording_mutex_;
    std::condition_variable recording_changed_;
    bool recording_ = false;
    int recordings_started_ = 0;
};

}  // namespace kestrova::test
