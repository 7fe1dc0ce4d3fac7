/*
 * Runs the account, feedback, sharing and deletion work that may block for long. Apart from
 * account_state_command, each command packs its arguments into a job, hands it to run_blocking_job
 * and waits, so the job's Result becomes the command's own. A job that throws or is dropped unrun
 * comes back from there as an AppError, which is why the commands add no handling for it.
 * Registration mirrors this split: the waiting commands use add_task, the direct one add_inline.
 */
#include "commands/cloud_commands.h"

#include "cloud/cloud_copies.h"
#include "cloud/feedback.h"
#include "cloud/sharing.h"
#include "commands/blocking_job.h"
#include "commands/dispatcher.h"

namespace kestrova {

// Reads the profile on the calling thread, without the pool. The return type has no error side, so
// to_answer turns it into a success.
AccountState account_state_command(App& app) {
    return read_account_profile(app);
}

Result<LoginResult, AppError> account_login_command(App& app, std::string email,
                                                    std::string password) {
    // The command owns its by-value strings and moves them into the job, which runs on a pool
    // thread. The app is captured by reference and has to stay alive until the job ends; the wait
    // inside run_blocking_job keeps this call open until then.
    return run_blocking_job(app, [&app, email = std::move(email), password = std::move(password)] {
        return login_task(app, email, password);
    });
}

Result<LoginResult, AppError> account_register_command(App& app, std::string name,
                                                       std::string email, std::string password) {
    return run_blocking_job(app, [&app, name = std::move(name), email = std::move(email),
                                  password = std::move(password)] {
        return register_task(app, name, email, password);
    });
}

Result<void, AppError> account_logout_command(App& app) {
    // A Result without a value becomes the answer null on success, so the page learns only that
    // the logout ended without an error.
    return run_blocking_job(app, [&app] { return logout_task(app); });
}

Result<void, AppError> account_forgot_password_command(App& app, std::string email) {
    return run_blocking_job(
        app, [&app, email = std::move(email)] { return forgot_password_task(app, email); });
}

Result<Account, AppError> account_refresh_command(App& app) {
    return run_blocking_job(app, [&app] { return refresh_account_task(app); });
}

Result<void, AppError> send_feedback_command(App& app, std::string message,
                                             std::optional<std::string> email, bool attach_log) {
    // The optional email travels into the job as it came: none when the key was absent or null,
    // while an empty string still counts as present.
    return run_blocking_job(
        app, [&app, message = std::move(message), email = std::move(email), attach_log] {
            return send_feedback_task(app, message, email, attach_log);
        });
}

Result<std::string, AppError> upload_capture_command(App& app, std::string id) {
    return run_blocking_job(app,
                            [&app, id = std::move(id)] { return upload_capture_task(app, id); });
}

Result<DeleteResult, AppError> delete_captures_command(App& app, std::vector<std::string> ids,
                                                       bool cloud_too) {
    // The written return type makes the job's outcome a Result with an AppError, which
    // run_blocking_job asserts at compile time; the value returned by bulk_delete_captures is
    // converted to it.
    return run_blocking_job(
        app, [&app, ids = std::move(ids), cloud_too]() -> Result<DeleteResult, AppError> {
            return bulk_delete_captures(app, ids, cloud_too);
        });
}

Result<CaptureRecord, AppError> delete_cloud_copy_command(App& app, std::string id) {
    // As in delete_captures_command, the return type is spelled out to give run_blocking_job the
    // Result it requires.
    return run_blocking_job(app, [&app, id = std::move(id)]() -> Result<CaptureRecord, AppError> {
        return delete_cloud_copy(app, id);
    });
}

void register_cloud_commands(Dispatcher& commands) {
    commands.add_inline("account_state_command", account_state_command);
    commands.add_task("account_login_command", account_login_command, arg<std::string>("email"),
                      arg<std::string>("password"));
    // All three arguments are strings, so the compiler would not notice a changed order: it must
    // match the parameters name, email, password.
    commands.add_task("account_register_command", account_register_command,
                      arg<std::string>("name"), arg<std::string>("email"),
                      arg<std::string>("password"));
    commands.add_task("account_logout_command", account_logout_command);
    commands.add_task("account_forgot_password_command", account_forgot_password_command,
                      arg<std::string>("email"));
    commands.add_task("account_refresh_command", account_refresh_command);
    // Only the email may be left out; a call without attachLog fails in decoding, and no report is
    // sent.
    commands.add_task("send_feedback_command", send_feedback_command, arg<std::string>("message"),
                      arg<std::optional<std::string>>("email"), arg<bool>("attachLog"));
    commands.add_task("upload_capture_command", upload_capture_command, arg<std::string>("id"));
    // The ids are decoded as a whole before the command runs, so a single element that is not a
    // string fails the call with nothing deleted.
    commands.add_task("delete_captures_command", delete_captures_command,
                      arg<std::vector<std::string>>("ids"), arg<bool>("cloudToo"));
    commands.add_task("delete_cloud_copy_command", delete_cloud_copy_command,
                      arg<std::string>("id"));
}

}  // namespace kestrova
