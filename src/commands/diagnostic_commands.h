#pragma once
// Diagnostic commands: lines the pages send into the application log.

#include <string>

#include "handle/app.h"

namespace kestrova {

// Prints "[Kestrova] {}" to standard output and writes the message to the log file at INFO.
void log_editor_debug_command(App& app, const std::string& message);

}  // namespace kestrova
