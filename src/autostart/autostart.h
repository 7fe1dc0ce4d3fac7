#pragma once
// Start at login, as the settings commands see it.

#include <string>

#include "platform/autostart.h"

namespace kestrova {

Result<bool, std::string> is_autostart_enabled(Autostart& autostart);

// Logs "[autostart] enabled" or "[autostart] disabled" on success.
Result<void, std::string> set_autostart(Autostart& autostart, bool enabled);

}  // namespace kestrova
