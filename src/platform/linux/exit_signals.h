#pragma once
// The signals that end a desktop session: SIGTERM and SIGHUP (a logout, `kill`) and SIGINT
// (Ctrl+C). They are taken through the main loop (GLib's signal sources), so nothing runs
// inside a signal handler: `on_signal` is called on the main thread with the signal's number.

#include <functional>
#include <memory>
#include <vector>

namespace kestrova {

class ExitSignals {
  public:
    explicit ExitSignals(std::function<void(int signal)> on_signal);
    // Stops taking the signals through the loop.
    ~ExitSignals();
    ExitSignals(const ExitSignals&) = delete;
    ExitSignals& operator=(const ExitSignals&) = delete;

    struct Source;

  private:
    std::vector<std::unique_ptr<Source>> sources_;
};

// Ends the process the way the signal does by default, so the parent sees it killed by it.
[[noreturn]] void end_by_signal(int signal);

}  // namespace kestrova
