#pragma once
// The keyboard as the shortcut machinery sees it: a source of key events on a thread of its
// own, the chords it claims from every other program, and what the desktop knows about the
// key being handled. Keys are identified by Windows virtual-key codes.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "system/result.h"
#include "values/shortcut.h"

namespace kestrova {

struct KeyEvent {
    uint32_t vk = 0;
    bool down = false;
    uint32_t time_ms = 0;   // the event's own time stamp (wraps around)
    uint32_t raw_type = 0;  // the platform's event type and flags, for trace lines only
    uint32_t raw_flags = 0;
    // The first event since the source stopped seeing every key (it gave the keyboard back to
    // the other programs): releases of modifiers may have gone by unseen, so the modifiers
    // held are to be read again from the desktop's state of this event.
    bool keys_missed = false;
};

enum class KeyDecision { Pass, Swallow };

enum class Modifier : uint32_t { Ctrl = 1, Alt = 2, Shift = 4, Win = 8 };

using KeyHandler = std::function<KeyDecision(const KeyEvent&)>;
using FrontLeftHandler = std::function<void()>;

class KeySource {
  public:
    virtual ~KeySource() = default;

    // Starts the key thread; returns once it is ready, or with the reason it could not start.
    // `on_key` runs on that thread, one event at a time, and must return promptly.
    // `on_front_left` runs there too, whenever the source gives the keyboard back during a
    // pending recording because no window of this program is in front any more.
    virtual Result<void, std::string> start(KeyHandler on_key, FrontLeftHandler on_front_left) = 0;

    // Stops the key thread and gives back everything claimed. Safe to call again.
    virtual void stop() = 0;

    // Replaces the claimed chords with `chords` and waits for the outcome: per chord, none
    // when it is claimed, else the reason it is not (another program holds it, say).
    virtual std::vector<std::optional<std::string>> claim(const std::vector<Shortcut>& chords) = 0;

    // Whether the desktop reports the modifier down for the event being handled.
    virtual bool modifier_down(Modifier modifier) = 0;

    // Whether a window of this program is in front.
    virtual bool foreground_is_own_process() = 0;

    // While a shortcut recording is pending, every key is to reach the handler whenever one
    // of this program's windows is in front; leaving the front again is reported.
    virtual void set_recording(bool pending) = 0;
};

}  // namespace kestrova
