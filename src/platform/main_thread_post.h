#pragma once
// How platform services reach the main thread without knowing the shell: a function that runs
// a task there (the shell's run_on_main, or a test's own loop).

#include <functional>

namespace kestrova {

using MainThreadPost = std::function<void(std::function<void()>)>;

}  // namespace kestrova
