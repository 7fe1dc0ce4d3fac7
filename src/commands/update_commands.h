#pragma once
// The page's update commands: the check, and the install of what the last check found.

#include <optional>

#include "commands/answer.h"
#include "errors/app_error.h"
#include "system/result.h"
#include "updates/update_check.h"

namespace kestrova {

struct App;
class Dispatcher;

// The update the endpoint offers now; none when nothing is newer or no key is configured.
Result<std::optional<UpdateInfo>, AppError> check_for_update_command(App& app);

inline constexpr const char* kNothingPendingText = "no update was found by the last check";

// Takes the pending update out (none: "update-install" with kNothingPendingText); a failure
// answers "update-install" with its text and puts the update back unless a check has decided
// meanwhile; success answers nothing and restarts the program.
Answer install_update_command(App& app);

void register_update_commands(Dispatcher& commands);

}  // namespace kestrova
