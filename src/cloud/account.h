#pragma once
// The account requests of the cloud API: sign-in, registration, the current user, sign-out and
// the password reset, with the answers they read and the local sign-in ("account.token" and
// "account.json") they keep up to date. No request is retried. Every change of the two files
// happens under one lock that is never held while a request is out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cloud/account_profile.h"
#include "errors/app_error.h"
#include "system/result.h"

namespace kestrova {

struct App;

// The answer of sign-in and registration.
struct AuthResponse {
    std::string token;
    Account user;
    uint32_t claimed_uploads = 0;
};

// The answer of the current-user request.
struct MeResponse {
    Account user;
};

// What sign-in and registration give the page.
struct LoginResult {
    Account account;
    uint32_t claimed_uploads = 0;

    bool operator==(const LoginResult&) const = default;
};

// Strict readers of the answers (objects, or arrays of the values in field order). A token
// that is blank or holds a control character is refused: it could never be sent back.
Result<AuthResponse, std::string> read_auth_response(std::string_view body);
Result<MeResponse, std::string> read_me_response(std::string_view body);

// {"account":{...},"claimedUploads":n}, compact.
std::string serialize_login_result(const LoginResult& result);
std::string json_text(const LoginResult& result);  // the command answer: the text above

// POST "{}/api/auth/{action}" ("login" or "register") with a JSON body; the answer read.
Result<AuthResponse, AppError> auth_request(App& app, std::string_view action, std::string body);
// Stores the answer's profile and token and logs the sign-in.
Result<LoginResult, AppError> complete_sign_in(App& app, const AuthResponse& answer);

Result<LoginResult, AppError> account_login(App& app, const std::string& email,
                                            const std::string& password);
Result<LoginResult, AppError> account_register(App& app, const std::string& name,
                                               const std::string& email,
                                               const std::string& password);
// The signed-in user, cached in "account.json". A 401 signs out: "session-expired".
Result<Account, AppError> fetch_current_user(App& app);
// Tells the service, then removes the stored token whatever it answered, unless a sign-in that
// finished meanwhile has stored another.
Result<void, AppError> account_logout(App& app);
// Asks the service to mail a reset link; the answer's body is not read.
Result<void, AppError> request_password_reset(App& app, const std::string& email);

// The blocking-pool bodies of the account commands.
Result<LoginResult, AppError> login_task(App& app, const std::string& email,
                                         const std::string& password);
Result<LoginResult, AppError> register_task(App& app, const std::string& name,
                                            const std::string& email, const std::string& password);
Result<Account, AppError> refresh_account_task(App& app);
Result<void, AppError> logout_task(App& app);
Result<void, AppError> forgot_password_task(App& app, const std::string& email);

}  // namespace kestrova
