/*
 * Runs the update check and the install as tasks, joined by the pending update in `App`: the
 * install takes that offer out, and either puts it back on failure or asks for a restart.
 */
#include "commands/update_commands.h"

#include "commands/dispatcher.h"
#include "exit/orderly_exit.h"
#include "handle/app.h"
#include "system/log.h"
#include "updates/pending_update.h"
#include "updates/update_install.h"

namespace kestrova {

Result<std::optional<UpdateInfo>, AppError> check_for_update_command(App& app) {
    return check_for_update(app, *app.pending_update);
}

Answer install_update_command(App& app) {
    // Taking it out first means a second install call made meanwhile does not find the same offer.
    auto taken = take_pending_update(*app.pending_update);
    if (!taken) {
        return Answer::error(app_error_from(ErrorCode::UpdateInstall, kNothingPendingText));
    }
    log_info("[update] installing {}", taken->offer.version);
    auto installed = install_update(app, taken->offer);
    if (!installed) {
        put_back_pending_update(*app.pending_update, std::move(*taken));
        return Answer::error(app_error_from(ErrorCode::UpdateInstall, installed.error()));
    }
    // No answer: the page goes with this process, and the new image starts afresh.
    request_restart(app, std::move(*installed));
    // Merely dropping the responder would reject the call from its destructor; withholding
    // silences that too.
    return Answer::withheld();
}

void register_update_commands(Dispatcher& commands) {
    commands.add_task("check_for_update_command", check_for_update_command);
    commands.add_task("install_update_command", install_update_command);
}

}  // namespace kestrova
