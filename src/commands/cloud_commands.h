#pragma once
// Commands of the cloud services that the History view and the account panel call.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "catalog/records.h"
#include "cloud/account_profile.h"
#include "errors/app_error.h"
#include "system/result.h"

namespace kestrova {

// The stored sign-in state; never fails and sends nothing.
AccountState account_state_command(App& app);

// On the blocking pool: share the capture, answer the link now on the clipboard.
Result<std::string, AppError> upload_capture_command(App& app, std::string id);

// On the blocking pool: the `DeleteResult` of deleting the captures (and their uploads).
Result<nlohmann::ordered_json, AppError> delete_captures_command(App& app,
                                                                 std::vector<std::string> ids,
                                                                 bool cloud_too);

// On the blocking pool: the record after its cloud copy was deleted (always `cloud` null).
Result<nlohmann::ordered_json, AppError> delete_cloud_copy_command(App& app, std::string id);

}  // namespace kestrova
