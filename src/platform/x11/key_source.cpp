#include "platform/x11/key_source.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "hotkeys/shortcut.h"
#include "platform/x11/x_error_trap.h"
#include "system/log.h"
#include "system/tasks.h"

namespace kestrova {
namespace {

// Virtual-key codes and the X key symbols that carry them. A code carried by two keys (Enter,
// on the main block and the keypad) is listed once per key.
struct KeyMapping {
    uint32_t vk;
    KeySym keysym;
};

constexpr std::array<KeyMapping, 48> kNamedKeys = {{
    {0x2C, XK_Print},       {0x13, XK_Pause},        {0x91, XK_Scroll_Lock},
    {0x2D, XK_Insert},      {0x2E, XK_Delete},       {0x24, XK_Home},
    {0x23, XK_End},         {0x21, XK_Prior},        {0x22, XK_Next},
    {0x25, XK_Left},        {0x26, XK_Up},           {0x27, XK_Right},
    {0x28, XK_Down},        {0x20, XK_space},        {0x09, XK_Tab},
    {0x0D, XK_Return},      {0x08, XK_BackSpace},    {0x0D, XK_KP_Enter},
    {0x1B, XK_Escape},      {0xBA, XK_semicolon},    {0xBB, XK_equal},
    {0xBC, XK_comma},       {0xBD, XK_minus},        {0xBE, XK_period},
    {0xBF, XK_slash},       {0xC0, XK_grave},        {0xDB, XK_bracketleft},
    {0xDC, XK_backslash},   {0xDD, XK_bracketright}, {0xDE, XK_apostrophe},
    {0x5D, XK_Menu},        {0x6A, XK_KP_Multiply},  {0x6B, XK_KP_Add},
    {0x6D, XK_KP_Subtract}, {0x6E, XK_KP_Decimal},   {0x6F, XK_KP_Divide},
    {0x90, XK_Num_Lock},    {0x14, XK_Caps_Lock},    {0xA0, XK_Shift_L},
    {0xA1, XK_Shift_R},     {0xA2, XK_Control_L},    {0xA3, XK_Control_R},
    {0xA4, XK_Alt_L},       {0xA5, XK_Alt_R},        {0xA5, XK_ISO_Level3_Shift},
    {0x5B, XK_Super_L},     {0x5C, XK_Super_R},      {0xA4, XK_Meta_L},
}};

std::vector<KeySym> vk_to_keysyms(uint32_t vk) {
    if (vk >= 0x41 && vk <= 0x5A) {
        return {XK_a + (vk - 0x41)};
    }
    if (vk >= 0x30 && vk <= 0x39) {
        return {XK_0 + (vk - 0x30)};
    }
    if (vk >= 0x60 && vk <= 0x69) {
        return {XK_KP_0 + (vk - 0x60)};
    }
    if (vk >= 0x70 && vk <= 0x87) {
        return {XK_F1 + (vk - 0x70)};
    }
    std::vector<KeySym> keysyms;
    for (const KeyMapping& key : kNamedKeys) {
        if (key.vk == vk) {
            keysyms.push_back(key.keysym);
        }
    }
    return keysyms;
}

uint32_t keysym_to_vk(KeySym keysym) {
    if (keysym >= XK_a && keysym <= XK_z) {
        return 0x41 + static_cast<uint32_t>(keysym - XK_a);
    }
    if (keysym >= XK_A && keysym <= XK_Z) {
        return 0x41 + static_cast<uint32_t>(keysym - XK_A);
    }
    if (keysym >= XK_0 && keysym <= XK_9) {
        return 0x30 + static_cast<uint32_t>(keysym - XK_0);
    }
    if (keysym >= XK_KP_0 && keysym <= XK_KP_9) {
        return 0x60 + static_cast<uint32_t>(keysym - XK_KP_0);
    }
    if (keysym >= XK_F1 && keysym <= XK_F24) {
        return 0x70 + static_cast<uint32_t>(keysym - XK_F1);
    }
    for (const KeyMapping& key : kNamedKeys) {
        if (key.keysym == keysym) {
            return key.vk;
        }
    }
    return 0;
}

class X11KeySource final : public KeySource {
  public:
    X11KeySource();
    ~X11KeySource() override;

    Result<void, std::string> start(KeyHandler on_key, FrontLeftHandler on_front_left) override;
    void stop() override;
    std::vector<std::optional<std::string>> claim(const std::vector<Shortcut>& chords) override;
    bool modifier_down(Modifier modifier) override;
    bool foreground_is_own_process() override;
    void set_recording(bool pending) override;

    struct Connection;  // the key thread's X state

  private:
    struct ClaimRequest {
        std::vector<Shortcut> chords;
        std::promise<std::vector<std::optional<std::string>>> outcome;
    };

    void run(std::promise<std::optional<std::string>> ready);
    void wake();
    void serve_claims();
    void refuse_claims();  // at the end of the key thread

    KeyHandler on_key_;
    FrontLeftHandler on_front_left_;
    std::unique_ptr<Connection> connection_;
    std::thread thread_;
    int wake_fd_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> recording_{false};

    std::mutex requests_mutex_;
    std::deque<std::shared_ptr<ClaimRequest>> requests_;
    bool accepting_claims_ = false;  // true while the key thread serves claims
};

}  // namespace

struct X11KeySource::Connection {
    Display* display = nullptr;
    Window root = 0;
    unsigned int alt_mask = Mod1Mask;
    unsigned int win_mask = Mod4Mask;
    std::vector<unsigned int> lock_variants;  // every combination of Caps, Num and Scroll Lock
    std::array<uint32_t, 256> vk_of_keycode{};
    Atom active_window = None;
    Atom wm_pid = None;

    struct Grab {
        KeyCode keycode;
        unsigned int modifiers;
    };
    std::vector<Grab> grabs;
    bool keyboard_grabbed = false;
    bool release_keyboard_after_key_up = false;
    bool keys_missed = false;      // the keyboard went back since the last event delivered
    unsigned int event_state = 0;  // modifier state of the event being handled
    // Keys pressed through a shortcut's grab whose release this connection may not see as a key
    // event: the keyboard goes back at once after such a press, so that a window of the program
    // (the area overlay) can take it while the key is still held. Their releases are read from
    // the input extension's raw events, which reach the root window whoever holds the keyboard;
    // so are presses of Escape, which end an area session whose overlay has no keyboard yet.
    int input_extension = -1;  // its major opcode; -1 when the server has no XInput 2.1
    KeyCode escape = 0;
    std::vector<KeyCode> held_unseen;
    // Keys whose raw release was reported; their core release, if the grab still saw it, is
    // the same release and is dropped.
    std::vector<KeyCode> released_raw;

    unsigned int mask_of(KeySym keysym) const {
        const KeyCode keycode = XKeysymToKeycode(display, keysym);
        if (keycode == 0) {
            return 0;
        }
        XModifierKeymap* map = XGetModifierMapping(display);
        unsigned int mask = 0;
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int i = 0; i < map->max_keypermod; ++i) {
                if (map->modifiermap[modifier * map->max_keypermod + i] == keycode) {
                    mask |= 1u << modifier;
                }
            }
        }
        XFreeModifiermap(map);
        return mask;
    }

    void read_keyboard() {
        escape = XKeysymToKeycode(display, XK_Escape);
        alt_mask = mask_of(XK_Alt_L);
        if (alt_mask == 0) {
            alt_mask = Mod1Mask;
        }
        win_mask = mask_of(XK_Super_L);
        if (win_mask == 0) {
            win_mask = Mod4Mask;
        }
        const unsigned int locks[] = {LockMask, mask_of(XK_Num_Lock), mask_of(XK_Scroll_Lock)};
        lock_variants = {0};
        for (const unsigned int lock : locks) {
            if (lock == 0) {
                continue;
            }
            const size_t count = lock_variants.size();
            for (size_t i = 0; i < count; ++i) {
                lock_variants.push_back(lock_variants[i] | lock);
            }
        }
        int min_keycode = 0;
        int max_keycode = 0;
        XDisplayKeycodes(display, &min_keycode, &max_keycode);
        vk_of_keycode.fill(0);
        for (int keycode = min_keycode; keycode <= max_keycode && keycode < 256; ++keycode) {
            // The keypad's first level names the navigation keys; its second the digits.
            for (int level = 0; level < 2 && vk_of_keycode[keycode] == 0; ++level) {
                vk_of_keycode[keycode] = keysym_to_vk(
                    XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), 0, level));
            }
        }
    }

    unsigned int modifiers_of(const Shortcut& chord) const {
        return (chord.ctrl ? ControlMask : 0u) | (chord.shift ? ShiftMask : 0u) |
               (chord.alt ? alt_mask : 0u) | (chord.win ? win_mask : 0u);
    }

    void release_grabs() {
        for (const Grab& grab : grabs) {
            XUngrabKey(display, grab.keycode, grab.modifiers, root);
        }
        grabs.clear();
    }

    // Grabs the chord on every key that carries its code, in every lock variant; on a refusal
    // takes back what it made.
    std::optional<std::string> grab(const Shortcut& chord) {
        std::vector<KeyCode> keycodes;
        for (const KeySym keysym : vk_to_keysyms(chord.vk)) {
            const KeyCode keycode = XKeysymToKeycode(display, keysym);
            if (keycode != 0 &&
                std::find(keycodes.begin(), keycodes.end(), keycode) == keycodes.end()) {
                keycodes.push_back(keycode);
            }
        }
        if (keycodes.empty()) {
            return fmt::format("no key on this keyboard for {}", shortcut_display_text(chord));
        }
        const size_t first = grabs.size();
        XErrorTrap trap(display);  // also catches what taking the grabs back may meet
        for (const KeyCode keycode : keycodes) {
            for (const unsigned int lock : lock_variants) {
                const unsigned int modifiers = modifiers_of(chord) | lock;
                XGrabKey(display, keycode, modifiers, root, False, GrabModeAsync, GrabModeAsync);
                grabs.push_back({keycode, modifiers});
            }
        }
        const int error = trap.sync_error();  // the server's answer to every grab above
        if (error == 0) {
            return std::nullopt;
        }
        for (size_t i = first; i < grabs.size(); ++i) {
            XUngrabKey(display, grabs[i].keycode, grabs[i].modifiers, root);
        }
        grabs.resize(first);
        char text[128] = {};
        XGetErrorText(display, error, text, sizeof text);
        return fmt::format("XGrabKey failed with X error {} ({}): another program holds {}", error,
                           text, shortcut_display_text(chord));
    }

    std::optional<unsigned long> window_pid(Window window) const {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        std::optional<unsigned long> pid;
        if (XGetWindowProperty(display, window, wm_pid, 0, 1, False, XA_CARDINAL, &type, &format,
                               &count, &remaining, &data) == Success &&
            type == XA_CARDINAL && format == 32 && count == 1) {
            pid = *reinterpret_cast<unsigned long*>(data);
        }
        if (data) {
            XFree(data);
        }
        return pid;
    }

    // The active window as the window manager reports it, else the input focus.
    Window front_window() const {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        Window window = None;
        if (XGetWindowProperty(display, root, active_window, 0, 1, False, XA_WINDOW, &type, &format,
                               &count, &remaining, &data) == Success &&
            type == XA_WINDOW && format == 32 && count == 1) {
            window = *reinterpret_cast<Window*>(data);
        }
        if (data) {
            XFree(data);
        }
        if (window == None) {
            int revert = 0;
            XGetInputFocus(display, &window, &revert);
        }
        return window;
    }

    bool own_window_in_front() {
        // The window in front may be destroyed while it is looked at.
        XErrorTrap trap(display);
        Window window = front_window();
        // The focus may sit on a child of the top-level window that carries the process id.
        while (window != None && window != PointerRoot && window != root) {
            if (const auto pid = window_pid(window)) {
                return *pid == static_cast<unsigned long>(::getpid());
            }
            Window parent = None;
            Window root_return = None;
            Window* children = nullptr;
            unsigned int child_count = 0;
            if (!XQueryTree(display, window, &root_return, &parent, &children, &child_count)) {
                break;
            }
            if (children) {
                XFree(children);
            }
            window = parent;
        }
        return false;
    }

    bool non_modifier_key_down() const {
        char keys[32] = {};
        XQueryKeymap(display, keys);
        for (int keycode = 0; keycode < 256; ++keycode) {
            if ((keys[keycode / 8] >> (keycode % 8)) & 1) {
                const uint32_t vk = vk_of_keycode[keycode];
                const bool modifier = (vk >= 0xA0 && vk <= 0xA5) || vk == 0x5B || vk == 0x5C;
                if (!modifier) {
                    return true;
                }
            }
        }
        return false;
    }

    void release_keyboard() {
        XUngrabKeyboard(display, CurrentTime);
        XFlush(display);
        keyboard_grabbed = false;
        release_keyboard_after_key_up = false;
        // Keys released from now on go to other programs; only passive grabs come here.
        keys_missed = true;
    }

    void find_input_extension() {
        int event_base = 0;
        int error_base = 0;
        int opcode = 0;
        if (!XQueryExtension(display, "XInputExtension", &opcode, &event_base, &error_base)) {
            return;
        }
        int major = 2;
        int minor = 1;
        // Raw events reach the root window's clients during another client's grab from 2.1 on.
        if (XIQueryVersion(display, &major, &minor) != Success || (major == 2 && minor < 1)) {
            return;
        }
        input_extension = opcode;
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
        XISelectEvents(display, root, &mask, 1);
    }

    // A shortcut's grab holds the keyboard from its key's press until its release; it is let go
    // right after the press instead, where the release can still be told from the raw events.
    void let_go_after_press(const XKeyEvent& press) {
        if (input_extension < 0) {
            return;
        }
        XUngrabKeyboard(display, press.time);
        XFlush(display);
        const auto keycode = static_cast<KeyCode>(press.keycode);
        if (std::find(held_unseen.begin(), held_unseen.end(), keycode) == held_unseen.end()) {
            held_unseen.push_back(keycode);
        }
        keys_missed = true;
    }

    struct RawKey {
        KeyCode keycode;
        bool down;
        Time time;
    };

    // Whether a press of `keycode` reaches this connection as a key event too: while it holds
    // the keyboard, or through a shortcut's grab of that key.
    bool sees_press_of(KeyCode keycode) const {
        return keyboard_grabbed || std::any_of(grabs.begin(), grabs.end(), [&](const Grab& grab) {
                   return grab.keycode == keycode;
               });
    }

    // From the raw events: the release of a key let go after its press, once, and a press of
    // Escape that reaches no key event of this connection; nothing for any other event.
    std::optional<RawKey> take_raw_key(XEvent& event) {
        if (event.type != GenericEvent || event.xcookie.extension != input_extension ||
            !XGetEventData(display, &event.xcookie)) {
            return std::nullopt;
        }
        std::optional<RawKey> key;
        const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
        const auto keycode = static_cast<KeyCode>(raw->detail);
        if (event.xcookie.evtype == XI_RawKeyRelease && std::erase(held_unseen, keycode) > 0) {
            released_raw.push_back(keycode);
            key = RawKey{keycode, false, raw->time};
        } else if (event.xcookie.evtype == XI_RawKeyPress && keycode == escape &&
                   !sees_press_of(keycode)) {
            key = RawKey{keycode, true, raw->time};
        }
        XFreeEventData(display, &event.xcookie);
        return key;
    }

    enum class Front { Kept, Left };

    // Takes the keyboard while a recording is pending and this process is in front; gives it
    // back otherwise, after the recorded key's release when that key is still down. Left when
    // the keyboard went back because another program came to the front.
    Front follow_recording(bool pending) {
        if (pending) {
            release_keyboard_after_key_up = false;
            const bool in_front = own_window_in_front();
            if (in_front && !keyboard_grabbed) {
                keyboard_grabbed = XGrabKeyboard(display, root, False, GrabModeAsync, GrabModeAsync,
                                                 CurrentTime) == GrabSuccess;
            } else if (!in_front && keyboard_grabbed) {
                release_keyboard();
                return Front::Left;
            }
        } else if (keyboard_grabbed && !release_keyboard_after_key_up) {
            if (non_modifier_key_down()) {
                release_keyboard_after_key_up = true;
            } else {
                release_keyboard();
            }
        }
        return Front::Kept;
    }
};

X11KeySource::X11KeySource() : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

X11KeySource::~X11KeySource() {
    stop();
    if (wake_fd_ >= 0) {
        ::close(wake_fd_);
    }
}

Result<void, std::string> X11KeySource::start(KeyHandler on_key, FrontLeftHandler on_front_left) {
    if (running_) {
        return unexpected(std::string("the key source is already running"));
    }
    if (wake_fd_ < 0) {
        return unexpected(fmt::format("eventfd failed with error {}", errno));
    }
    on_key_ = std::move(on_key);
    on_front_left_ = std::move(on_front_left);
    stopping_ = false;
    std::promise<std::optional<std::string>> ready;
    auto report = ready.get_future();
    try {
        thread_ = std::thread(&X11KeySource::run, this, std::move(ready));
    } catch (const std::system_error&) {
        return unexpected(std::string(kFailedToSpawnThread));
    }
    std::optional<std::string> failure;
    try {
        failure = report.get();
    } catch (const std::future_error& error) {
        failure = fmt::format("hook thread stopped before initialization: {}", error.what());
    }
    if (failure) {
        thread_.join();
        return unexpected(*failure);
    }
    running_ = true;
    return {};
}

void X11KeySource::stop() {
    if (!thread_.joinable()) {
        return;
    }
    stopping_ = true;
    wake();
    thread_.join();
    running_ = false;
}

void X11KeySource::wake() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof one);
}

std::vector<std::optional<std::string>> X11KeySource::claim(const std::vector<Shortcut>& chords) {
    auto request = std::make_shared<ClaimRequest>();
    request->chords = chords;
    auto outcome = request->outcome.get_future();
    {
        std::lock_guard lock(requests_mutex_);
        if (!accepting_claims_) {
            return std::vector<std::optional<std::string>>(
                chords.size(), std::string("the keyboard hook is not running"));
        }
        requests_.push_back(request);
    }
    wake();
    return outcome.get();
}

// Called by the handler, on the key thread, about the event it is handling.
bool X11KeySource::modifier_down(Modifier modifier) {
    const Connection& c = *connection_;
    switch (modifier) {
        case Modifier::Ctrl:
            return (c.event_state & ControlMask) != 0;
        case Modifier::Alt:
            return (c.event_state & c.alt_mask) != 0;
        case Modifier::Shift:
            return (c.event_state & ShiftMask) != 0;
        case Modifier::Win:
            return (c.event_state & c.win_mask) != 0;
    }
    return false;
}

bool X11KeySource::foreground_is_own_process() {
    return connection_->own_window_in_front();
}

void X11KeySource::set_recording(bool pending) {
    recording_ = pending;
    wake();
}

void X11KeySource::serve_claims() {
    std::deque<std::shared_ptr<ClaimRequest>> requests;
    {
        std::lock_guard lock(requests_mutex_);
        requests.swap(requests_);
    }
    Connection& c = *connection_;
    for (const auto& request : requests) {
        c.release_grabs();
        std::vector<std::optional<std::string>> outcome;
        for (const Shortcut& chord : request->chords) {
            outcome.push_back(c.grab(chord));
        }
        request->outcome.set_value(std::move(outcome));
    }
}

void X11KeySource::refuse_claims() {
    std::deque<std::shared_ptr<ClaimRequest>> requests;
    {
        std::lock_guard lock(requests_mutex_);
        accepting_claims_ = false;
        requests.swap(requests_);
    }
    for (const auto& request : requests) {
        request->outcome.set_value(std::vector<std::optional<std::string>>(
            request->chords.size(), std::string("the keyboard hook stopped")));
    }
}

void X11KeySource::run(std::promise<std::optional<std::string>> ready) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        const char* name = std::getenv("DISPLAY");
        ready.set_value(fmt::format("XOpenDisplay returned null (display {})", name ? name : ""));
        return;
    }
    connection_ = std::make_unique<Connection>();
    Connection& c = *connection_;
    c.display = display;
    c.root = DefaultRootWindow(display);
    c.active_window = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    c.wm_pid = XInternAtom(display, "_NET_WM_PID", False);
    // A held key then repeats as presses alone, without releases in between.
    XkbSetDetectableAutoRepeat(display, True, nullptr);
    c.read_keyboard();
    c.find_input_extension();
    {
        std::lock_guard lock(requests_mutex_);
        accepting_claims_ = true;
    }
    ready.set_value(std::nullopt);

    const int x_fd = ConnectionNumber(display);
    while (!stopping_) {
        serve_claims();
        if ((recording_ || c.keyboard_grabbed) &&
            c.follow_recording(recording_) == Connection::Front::Left) {
            on_front_left_();
        }
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MappingNotify) {
                XRefreshKeyboardMapping(&event.xmapping);
                c.read_keyboard();
                continue;
            }
            if (event.type == GenericEvent) {
                // A raw event carries no modifier state: the keys missed are read again at the
                // next key event, whose state tells them.
                if (const auto raw = c.take_raw_key(event)) {
                    if (const uint32_t vk = c.vk_of_keycode[raw->keycode]) {
                        on_key_(KeyEvent{vk, raw->down, static_cast<uint32_t>(raw->time),
                                         static_cast<uint32_t>(raw->down ? KeyPress : KeyRelease),
                                         0, false});
                    }
                }
                continue;
            }
            if (event.type != KeyPress && event.type != KeyRelease) {
                continue;
            }
            const auto keycode = static_cast<KeyCode>(event.xkey.keycode);
            if (event.type == KeyRelease) {
                std::erase(c.held_unseen, keycode);
                if (std::erase(c.released_raw, keycode) > 0) {
                    continue;
                }
            } else {
                std::erase(c.released_raw, keycode);
            }
            const uint32_t vk = c.vk_of_keycode[keycode];
            if (vk == 0) {
                continue;
            }
            c.event_state = event.xkey.state;
            on_key_(KeyEvent{vk, event.type == KeyPress, static_cast<uint32_t>(event.xkey.time),
                             static_cast<uint32_t>(event.type), event.xkey.state,
                             std::exchange(c.keys_missed, false)});
            // Without the keyboard of its own, a press came through a shortcut's grab.
            if (event.type == KeyPress && !c.keyboard_grabbed) {
                c.let_go_after_press(event.xkey);
            }
            // Modifiers often come up first; the keyboard goes back only once the recorded key
            // is up too, so that its release still reaches the hook, which swallowed its press.
            if (event.type == KeyRelease && c.release_keyboard_after_key_up &&
                !c.non_modifier_key_down()) {
                c.release_keyboard();
            }
        }
        // While a recording waits, look at the window in front a few times a second.
        pollfd fds[2] = {{x_fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        const int timeout_ms = (recording_ || c.keyboard_grabbed) ? 200 : -1;
        if (::poll(fds, 2, timeout_ms) < 0 && errno != EINTR) {
            break;
        }
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t read = ::read(wake_fd_, &count, sizeof count);
        }
        if (fds[0].revents & (POLLERR | POLLHUP)) {
            break;
        }
    }
    if (c.keyboard_grabbed) {
        c.release_keyboard();
    }
    c.release_grabs();
    XSync(display, False);
    refuse_claims();
    XCloseDisplay(display);
    connection_.reset();
    log_info("[hotkeys] keyboard hook released");
}

std::unique_ptr<KeySource> make_x11_key_source() {
    return std::make_unique<X11KeySource>();
}

}  // namespace kestrova
