#pragma once
// The page's update commands: the check, and the install of what the last check found.

#include <optional>

#include "errors/app_error.h"
#include "system/result.h"
#include "updates/update_check.h"

namespace kestrova {

struct App;
class Dispatcher;

// The update the endpoint offers now; none when nothing is newer or no key is configured.
Result<std::optional<UpdateInfo>, AppError> check_for_update_command(App& app);

void register_update_commands(Dispatcher& commands);

}  // namespace kestrova
