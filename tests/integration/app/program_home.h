#pragma once
// What the tests of the real program share: a temp home with the XDG folders the program
// uses, the command that starts it there on a given X server, its log, and polling waits.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace kestrova::test {

inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

class ProgramHome {
  public:
    ProgramHome() {
        std::filesystem::create_directories(home / "run");
        std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
    }

    std::filesystem::path data_folder() const { return home / "data" / "com.kestrova.app"; }

    std::vector<std::string> command(const std::string& display_name) const {
        return {"/usr/bin/env",
                "DISPLAY=" + display_name,
                "HOME=" + home.path().string(),
                "XDG_DATA_HOME=" + (home / "data").string(),
                "XDG_CACHE_HOME=" + (home / "cache").string(),
                "XDG_CONFIG_HOME=" + (home / "config").string(),
                "XDG_RUNTIME_DIR=" + (home / "run").string(),
                KESTROVA_BINARY};
    }

    std::string log_text() const { return read_file(data_folder() / "logs" / "kestrova.log"); }

    TempDir home;
};

}  // namespace kestrova::test
