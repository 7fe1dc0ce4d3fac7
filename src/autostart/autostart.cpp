/*
 * Passes the query and the switch straight to the platform's autostart object; a change is logged
 * only after it succeeded, and errors go back unlogged.
 */
#include "autostart/autostart.h"

#include "system/log.h"

namespace kestrova {

Result<bool, std::string> is_autostart_enabled(Autostart& autostart) {
    return autostart.is_enabled();
}

Result<void, std::string> set_autostart(Autostart& autostart, bool enabled) {
    auto result = autostart.set_enabled(enabled);
    if (result) {
        log_info(enabled ? "[autostart] enabled" : "[autostart] disabled");
    }
    return result;
}

}  // namespace kestrova
