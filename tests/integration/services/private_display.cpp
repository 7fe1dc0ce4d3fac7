#include "private_display.h"

#include <stdlib.h>

namespace kestrova::test {

PrivateDisplay::PrivateDisplay()
    : server_(std::make_unique<ChildProcess>(std::vector<std::string>{
          "/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"})) {
    if (server_->started()) {
        const std::string number = server_->read_line();
        if (!number.empty()) {
            name_ = ":" + number;
            setenv("DISPLAY", name_.c_str(), 1);
        }
    }
}

PrivateDisplay::~PrivateDisplay() {
    server_->send_signal(SIGTERM);
    server_->wait();
}

}  // namespace kestrova::test
