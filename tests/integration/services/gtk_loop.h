#pragma once
// GTK's main loop for tests of services that need it: initialises GTK once and runs the loop
// until a condition holds or a time limit passes.

#include <chrono>
#include <functional>

#include "platform/main_thread_post.h"

namespace kestrova::test {

// True when GTK could open the display.
bool init_gtk_for_tests();

// Runs the default main loop until `done` returns true (checked after every loop iteration)
// or `limit` has passed; returns `done()`.
bool run_main_loop_until(const std::function<bool()>& done,
                         std::chrono::milliseconds limit = std::chrono::seconds(30));

// Posts to the default main context, run by run_main_loop_until on this thread, in order.
MainThreadPost gtk_main_thread_post();

}  // namespace kestrova::test
