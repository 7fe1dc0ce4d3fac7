#pragma once
// An Xvfb of the test's own on a free display number, so that a test can draw on the screen,
// change its monitors and send keys without disturbing, or being disturbed by, other tests
// running on the shared server.

#include <sys/types.h>

#include <string>

namespace kestrova::test {

class PrivateXServer {
  public:
    // `screen` is Xvfb's "WxHxD" screen description; `without_extension` names an extension
    // the server leaves out (e.g. "MIT-SHM").
    explicit PrivateXServer(const std::string& screen, const std::string& without_extension = "");
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;
    // Makes this server the process's display (DISPLAY) for everything that opens one later:
    // call it before GTK opens its display. Nothing when the server did not start.
    void make_process_display() const;

    bool started() const { return !name_.empty(); }
    // Kills the server at once, as a crash or a lost connection would end it for its clients.
    void kill_now();
    const std::string& display_name() const { return name_; }

  private:
    pid_t pid_ = -1;
    std::string name_;
};

}  // namespace kestrova::test
