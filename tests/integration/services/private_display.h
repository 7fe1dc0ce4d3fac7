#pragma once
// An X server of the test's own: an Xvfb started for the test and made the process's display
// (DISPLAY) for as long as it lives, so key presses sent to it cannot reach, or be taken by,
// tests running side by side on the shared display. Create it before GTK opens a display.

#include <string>

#include "../capture/private_x_server.h"

namespace kestrova::test {

class PrivateDisplay {
  public:
    PrivateDisplay();

    bool running() const { return server_.started(); }
    const std::string& name() const { return server_.display_name(); }  // ":<number>"

  private:
    PrivateXServer server_{"1280x800x24"};
};

}  // namespace kestrova::test
