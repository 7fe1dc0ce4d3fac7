#pragma once
// The setup step: called by the shell once, on the main thread, when its event loop has
// started. It brings the subsystems up in a fixed order and shows "main" last.

#include <string>
#include <vector>

#include "handle/app.h"
#include "system/result.h"

namespace kestrova {

// An error makes the shell abandon start-up. `early_errors` are failures found before the log
// was open; they are logged as errors once it is.
Result<void, std::string> setup_app(App& app, const std::vector<std::string>& early_errors = {});

}  // namespace kestrova
