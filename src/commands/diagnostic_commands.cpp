#include "commands/diagnostic_commands.h"

#include "commands/dispatcher.h"
#include "system/log.h"

namespace kestrova {

void log_editor_debug_command(App&, std::string message) {
    log_info(std::string_view(message));
}

void register_diagnostic_commands(Dispatcher& commands) {
    commands.add_inline("log_editor_debug_command", log_editor_debug_command,
                        arg<std::string>("message"));
}

}  // namespace kestrova
