#include "commands/diagnostic_commands.h"

#include "commands/dispatcher.h"
#include "system/log.h"
#include "text/utf8.h"

namespace kestrova {

// A line of the page's is cut here: the log stays readable and cannot be flooded by one call.
constexpr size_t kPageDebugLineBytes = 4096;

void log_editor_debug_command(App&, const std::string& message) {
    const std::string_view line = utf8_prefix(message, kPageDebugLineBytes);
    if (line.size() < message.size()) {
        log_info("{}… ({} bytes cut)", line, message.size() - line.size());
    } else {
        log_info(line);
    }
}

void register_diagnostic_commands(Dispatcher& commands) {
    commands.add_inline("log_editor_debug_command", log_editor_debug_command,
                        arg<std::string>("message"));
}

}  // namespace kestrova
