#pragma once
// The program's main window moved out of the way, as when the program sits in the tray. For
// benchmarks that also build tests/integration/services/child_process.cpp.

#include <string>

#include "../tests/integration/services/child_process.h"

namespace kestrova::bench {

inline void unmap_main_window(const std::string& display_name) {
    test::ChildProcess xdotool({"/usr/bin/env", "DISPLAY=" + display_name, "xdotool", "search",
                                "--onlyvisible", "--name", "^Kestrova$", "windowunmap", "--sync",
                                "%@"});
    xdotool.wait();
}

}  // namespace kestrova::bench
