#pragma once

#include <cstdlib>

namespace kestrova::bench {

// Whether this process runs in a D-Bus session. Without one, the program started with WebKit's
// inspector server waits at its start for a bus that never answers, so the benchmarks that
// drive its page say so instead of timing out.
inline bool has_session_bus() {
    return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
}

constexpr char kNoSessionBus[] = "no D-Bus session: run it under dbus-run-session";

}  // namespace kestrova::bench
