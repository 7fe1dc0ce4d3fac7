#pragma once
// A session bus of the test's own: a dbus-daemon started for the test, made the process's
// session bus (DBUS_SESSION_BUS_ADDRESS) for as long as it lives. Create it before anything in
// the process first connects to the session bus.

#include <memory>
#include <string>

#include "child_process.h"

namespace kestrova::test {

class PrivateBus {
  public:
    PrivateBus();
    ~PrivateBus();

    bool running() const { return !address_.empty(); }
    const std::string& address() const { return address_; }

  private:
    std::unique_ptr<ChildProcess> daemon_;
    std::string address_;
};

}  // namespace kestrova::test
