#include "commands/cloud_commands.h"

#include "cloud/cloud_copies.h"
#include "cloud/sharing.h"
#include "commands/blocking_job.h"
#include "commands/dispatcher.h"

namespace kestrova {

AccountState account_state_command(App& app) {
    return read_account_profile(app);
}

Result<std::string, AppError> upload_capture_command(App& app, std::string id) {
    return run_blocking_job(app, [&app, id = std::move(id)]() mutable {
        return upload_capture_task(app, std::move(id));
    });
}

Result<nlohmann::ordered_json, AppError> delete_captures_command(App& app,
                                                                 std::vector<std::string> ids,
                                                                 bool cloud_too) {
    return run_blocking_job(
        app, [&app, ids = std::move(ids), cloud_too]() -> Result<nlohmann::ordered_json, AppError> {
            return nlohmann::ordered_json::parse(
                serialize_delete_result(bulk_delete_captures(app, ids, cloud_too)));
        });
}

Result<nlohmann::ordered_json, AppError> delete_cloud_copy_command(App& app, std::string id) {
    return run_blocking_job(
        app, [&app, id = std::move(id)]() -> Result<nlohmann::ordered_json, AppError> {
            return delete_cloud_copy(app, id).transform(capture_record_json);
        });
}

void register_cloud_commands(Dispatcher& commands) {
    commands.add_inline("account_state_command", account_state_command);
    commands.add_task("upload_capture_command", upload_capture_command, arg<std::string>("id"));
    commands.add_task("delete_captures_command", delete_captures_command,
                      arg<std::vector<std::string>>("ids"), arg<bool>("cloudToo"));
    commands.add_task("delete_cloud_copy_command", delete_cloud_copy_command,
                      arg<std::string>("id"));
}

}  // namespace kestrova
