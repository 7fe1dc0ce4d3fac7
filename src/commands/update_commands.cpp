#include "commands/update_commands.h"

#include "commands/dispatcher.h"
#include "handle/app.h"
#include "updates/update_install.h"

namespace kestrova {

Result<std::optional<UpdateInfo>, AppError> check_for_update_command(App& app) {
    return check_for_update(app, *app.pending_update);
}

void register_update_commands(Dispatcher& commands) {
    commands.add_task("check_for_update_command", check_for_update_command);
    commands.add_task("install_update_command", install_update_command);
}

}  // namespace kestrova
