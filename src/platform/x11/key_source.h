#pragma once
// The keyboard over X11: each claimed chord is a passive grab on the root window (once per
// combination of the lock modifiers), made on a connection and thread of the source's own.
// While a shortcut recording is pending and a window of this process is in front, the whole
// keyboard is grabbed so that every key reaches the recorder; when another program comes to
// the front, the keyboard is given back and the recording is told that its window left.

#include <atomic>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/keys.h"

namespace kestrova {

class X11KeySource : public KeySource {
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

}  // namespace kestrova
