#pragma once
// The setup step: called by the shell once, on the main thread, when its event loop has
// started. It brings the subsystems up in a fixed order and shows "main" last.

#include <string>

#include "app/app.h"
#include "system/result.h"

namespace kestrova {

// An error makes the shell abandon start-up.
Result<void, std::string> setup_app(App& app);

}  // namespace kestrova
