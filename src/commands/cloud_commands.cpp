#include "commands/cloud_commands.h"

#include "commands/dispatcher.h"

namespace kestrova {

AccountState account_state_command(App& app) {
    return read_account_profile(app);
}

void register_cloud_commands(Dispatcher& commands) {
    commands.add_inline("account_state_command", account_state_command);
}

}  // namespace kestrova
