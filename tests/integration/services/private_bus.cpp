/*
 * Starts a dbus-daemon, reads its address from its first output line and exports it; destruction
 * sends SIGTERM and waits, so the daemon ends before the object does.
 */
#include "private_bus.h"

#include <stdlib.h>

namespace kestrova::test {

PrivateBus::PrivateBus()
    : daemon_(std::make_unique<ChildProcess>(std::vector<std::string>{
          "/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"})) {
    if (daemon_->started()) {
        address_ = daemon_->read_line();
    }
    if (running()) {
        setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    }
}

PrivateBus::~PrivateBus() {
    daemon_->send_signal(SIGTERM);
    daemon_->wait();
}

}  // namespace kestrova::test
