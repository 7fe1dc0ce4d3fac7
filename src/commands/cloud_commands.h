#pragma once
// Commands of the cloud services that the History view and the account panel call.

#include <optional>
#include <string>
#include <vector>

#include "catalog/records.h"
#include "cloud/account.h"
#include "cloud/account_profile.h"
#include "errors/app_error.h"
#include "handle/app.h"
#include "system/result.h"

namespace kestrova {

// The stored sign-in state; never fails and sends nothing.
AccountState account_state_command(App& app);

// On the blocking pool: the account requests and the problem report (null answers for the
// ones without a result).
Result<LoginResult, AppError> account_login_command(App& app, std::string email,
                                                    std::string password);
Result<LoginResult, AppError> account_register_command(App& app, std::string name,
                                                       std::string email, std::string password);
Result<void, AppError> account_logout_command(App& app);
Result<void, AppError> account_forgot_password_command(App& app, std::string email);
Result<Account, AppError> account_refresh_command(App& app);
Result<void, AppError> send_feedback_command(App& app, std::string message,
                                             std::optional<std::string> email, bool attach_log);

// On the blocking pool: share the capture, answer the link now on the clipboard.
Result<std::string, AppError> upload_capture_command(App& app, std::string id);

// On the blocking pool: the `DeleteResult` of deleting the captures (and their uploads).
Result<DeleteResult, AppError> delete_captures_command(App& app, std::vector<std::string> ids,
                                                       bool cloud_too);

// On the blocking pool: the record after its cloud copy was deleted (always `cloud` null).
Result<CaptureRecord, AppError> delete_cloud_copy_command(App& app, std::string id);

}  // namespace kestrova
