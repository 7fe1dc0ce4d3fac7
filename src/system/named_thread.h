#pragma once
// Starting a thread under a name of its own, the name `top`, debuggers and /proc show; threads it
// starts in turn (a codec's workers) inherit the name.

#include <functional>
#include <string>
#include <thread>

#include "system/result.h"

namespace kestrova {

// Starts a thread named `name` (the kernel keeps 15 characters) that runs `body`. Answers
// "failed to spawn thread" when the system cannot start one; the caller owns and joins it.
Result<std::thread, std::string> start_named_thread(std::string name, std::function<void()> body);

}  // namespace kestrova
