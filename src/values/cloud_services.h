#pragma once
// What the cloud requests take from the application besides its folders: time limits, the
// waits between upload attempts, the clock of progress events, the random source of the
// install identity, the token protector and the built-in API address. Every member has the
// real behaviour by default; tests replace them to run fast and to reach failure paths.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kestrova {

class Protector;

struct CloudTimeouts {
    std::chrono::seconds api{90};                 // connection, and no byte moving for this long
    std::chrono::seconds storage_connect{30};     // the recording's transfer
    std::chrono::seconds storage_inactivity{90};  // a stalled storage ends the attempt
};

struct CloudServices {
    CloudTimeouts timeouts;
    std::string built_in_api_url = KESTROVA_API_BASE_URL;  // a build setting
    // Trust anchors in place of the system's (a test server's certificate); empty: the system's.
    std::string ca_file;
    // Null: the per-user key file in the config folder.
    Protector* protector = nullptr;
    // Null: sleep the calling thread.
    std::function<void(std::chrono::seconds)> sleep;
    // Null: the steady clock.
    std::function<std::chrono::steady_clock::time_point()> now;
    // Null: the kernel's random source. False: the source failed.
    std::function<bool(uint8_t* bytes, size_t count)> random_bytes;
};

}  // namespace kestrova
