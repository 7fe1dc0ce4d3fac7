#pragma once
// An X server of the test's own: an Xvfb started for the test and made the process's display
// (DISPLAY) for as long as it lives, so key presses sent to it cannot reach, or be taken by,
// tests running side by side on the shared display. Create it before GTK opens a display.

#include <memory>
#include <string>

#include "child_process.h"

namespace kestrova::test {

class PrivateDisplay {
  public:
    PrivateDisplay();
    ~PrivateDisplay();

    bool running() const { return !name_.empty(); }
    const std::string& name() const { return name_; }  // ":<number>"

  private:
    std::unique_ptr<ChildProcess> server_;
    std::string name_;
};

}  // namespace kestrova::test
