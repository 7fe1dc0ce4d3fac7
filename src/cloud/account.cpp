/*
 * Runs the account requests and brings the stored sign-in into line with their answers. Sign-in
 * and registration share one path: json_body builds the body, auth_request sends it and checks the
 * answer, and complete_sign_in stores profile and token. The profile refresh and the sign-out
 * learn which token their request carried and remove the stored one only if it is still that
 * token. The account files' mutex is taken in short blocks, after the answer is in. The functions
 * ending in _task only forward to their counterparts.
 */
#include "cloud/account.h"

#include <fmt/format.h>

#include <initializer_list>
#include <mutex>
#include <utility>

#include "cloud/account_token.h"
#include "cloud/api.h"
#include "handle/app.h"
#include "http/http_status.h"
#include "system/field_table.h"
#include "system/json_writer.h"
#include "system/log.h"

namespace kestrova {
namespace {

// Serialises the changes of "account.token" and "account.json" (never a request): a sign-in,
// a profile refresh and a sign-out finishing together leave one user's files, not a mix.
std::mutex& account_files_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Adapts read_account to the codec form the field tables take, so that the nested "user" object
// goes through the same reader as the cached profile.
struct AccountCodec {
    JsonResult<Account> read(const JsonNode& node) const { return read_account(node); }
};

const auto& auth_response_fields() {
    // Built on the first call and shared by later ones; a function-local static is initialised
    // once even when threads race to it.
    static const auto table = field_table<AuthResponse>(
        RecordForm{"struct AuthResponse", 2}, required("token", &AuthResponse::token, kText),
        required("user", &AuthResponse::user, AccountCodec{}),
        defaulted("claimedUploads", &AuthResponse::claimed_uploads, kU32));
    return table;
}

const auto& me_response_fields() {
    static const auto table = field_table<MeResponse>(
        RecordForm{"struct MeResponse", 1}, required("user", &MeResponse::user, AccountCodec{}));
    return table;
}

// A compact JSON object of text values, keys in the order given.
std::string json_body(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
    std::string body;
    JsonWriter out(body, JsonForm::Compact);
    out.begin('{');
    for (const auto& [key, value] : fields) {
        out.key(key);
        out.text(value);
    }
    out.end('}');
    return body;
}

HttpRequest json_post(App& app, std::string_view path, std::string body) {
    return HttpRequest{"POST",
                       fmt::format("{}{}", api_base_url(app), path),
                       {{"Content-Type", "application/json"}},
                       std::move(body)};
}

// Removes the stored token when it is still the one a request carried: a sign-in that finished
// while the request was out has stored another, which stays.
Result<void, std::string> clear_token_if_still(App& app,
                                               const std::optional<std::string>& carried_token) {
    // Comparison and removal happen under one lock, or a sign-in could store its token between
    // them and lose it. If the request carried A and B is stored by now, B stays and the call
    // succeeds. The mutex is not recursive, so callers must not hold it already.
    const std::lock_guard lock(account_files_mutex());
    if (load_account_token(app) != carried_token) {
        return {};
    }
    return clear_account_token(app);
}

// A 401 of the profile refresh ends the session that request carried.
AppError end_expired_session(App& app, const std::optional<std::string>& carried_token) {
    // A token that could not be removed is reported instead of the expired session, because the
    // local sign-in has then not been ended.
    if (auto cleared = clear_token_if_still(app, carried_token); !cleared) {
        return app_error_unknown(cleared.error());
    }
    return app_error_from(ErrorCode::SessionExpired, "the API answered 401");
}

// Tells the service of the sign-out; the log line for what came of it. `closed_token` becomes
// the token the request carried, when one went out. The answer's body is never read.
std::string sign_out_line(App& app, std::optional<std::string>& closed_token) {
    const auto sent = send_api_request(
        app, HttpRequest{"POST", fmt::format("{}/api/auth/logout", api_base_url(app)), {}, {}},
        closed_token);
    if (!sent) {
        // Each branch yields a log line and none an error, so the sign-out goes on locally even
        // when the service cannot be reached or refuses.
        if (sent.error().code == ErrorCode::Network) {
            return fmt::format("[account] signed out locally; could not reach the API: {}",
                               sent.error().detail);
        }
        return fmt::format("[account] signed out locally; {}", sent.error().detail);
    }
    if (!is_success_status(sent->status)) {
        return fmt::format("[account] signed out locally; the server answered {}",
                           status_with_reason(sent->status));
    }
    return "[account] signed out";
}

}  // namespace

Result<AuthResponse, std::string> read_auth_response(std::string_view body) {
    auto answer = parse_json_text(body).and_then(
        [](const JsonNode& node) { return read_fields(auth_response_fields(), node); });
    RETURN_IF_ERROR(answer);
    // Checked here, before complete_sign_in can store the token, so a refused one leaves the
    // current sign-in untouched.
    if (!usable_sign_in_token(answer->token)) {
        return unexpected(std::string("the sign-in token is blank or holds a control character"));
    }
    return answer;
}

Result<MeResponse, std::string> read_me_response(std::string_view body) {
    return parse_json_text(body).and_then(
        [](const JsonNode& node) { return read_fields(me_response_fields(), node); });
}

std::string serialize_login_result(const LoginResult& result) {
    std::string text;
    JsonWriter out(text, JsonForm::Compact);
    out.begin('{');
    out.key("account");
    // The account is already JSON text, so it goes in raw; written as a text value it would become
    // one quoted string.
    out.raw(serialize_account(result.account));
    out.key("claimedUploads");
    out.number(result.claimed_uploads);
    out.end('}');
    return text;
}

std::string json_text(const LoginResult& result) {
    return serialize_login_result(result);
}

// `action` becomes the last part of the path unchanged, and read_auth_response turns the body into
// the result, token check included.
Result<AuthResponse, AppError> auth_request(App& app, std::string_view action, std::string body) {
    return read_api_answer(
        send_api_request(app, json_post(app, fmt::format("/api/auth/{}", action), std::move(body))),
        read_auth_response);
}

Result<LoginResult, AppError> complete_sign_in(App& app, const AuthResponse& answer) {
    {
        // The inner block releases the lock before the logging. When saving fails, the caller gets
        // an unknown error and no sign-in is logged.
        const std::lock_guard lock(account_files_mutex());
        if (auto saved = save_account(app, answer.user, answer.token); !saved) {
            return unexpected(app_error_unknown(saved.error()));
        }
    }
    log_info("[account] signed in as {}, claimed {} uploads", answer.user.email,
             answer.claimed_uploads);
    return LoginResult{answer.user, answer.claimed_uploads};
}

Result<LoginResult, AppError> account_login(App& app, const std::string& email,
                                            const std::string& password) {
    // and_then runs complete_sign_in only after a good answer, so a rejected password or a network
    // failure stores nothing.
    return auth_request(app, "login", json_body({{"email", email}, {"password", password}}))
        .and_then([&app](const AuthResponse& answer) { return complete_sign_in(app, answer); });
}

Result<LoginResult, AppError> account_register(App& app, const std::string& name,
                                               const std::string& email,
                                               const std::string& password) {
    // The confirmation is the same password sent a second time; comparing two typed entries is not
    // done here.
    return auth_request(app, "register",
                        json_body({{"email", email},
                                   {"name", name},
                                   {"password", password},
                                   {"password_confirmation", password}}))
        .and_then([&app](const AuthResponse& answer) { return complete_sign_in(app, answer); });
}

Result<Account, AppError> fetch_current_user(App& app) {
    std::optional<std::string> carried_token;
    auto sent = send_api_request(
        app, HttpRequest{"GET", fmt::format("{}/api/auth/me", api_base_url(app)), {}, {}},
        carried_token);
    // Handled before the general reading of the answer, because a 401 must also remove the token
    // that the request carried.
    if (sent && sent->status == 401) {
        return unexpected(end_expired_session(app, carried_token));
    }
    auto answer = read_api_answer(sent, read_me_response);
    RETURN_IF_ERROR(answer);
    {
        const std::lock_guard lock(account_files_mutex());
        // Failing to cache the profile does not fail the refresh, as cache_account_profile returns
        // nothing. It has to run before the move below, which may leave `answer->user` empty.
        cache_account_profile(app, answer->user);
    }
    return std::move(answer->user);
}

Result<void, AppError> account_logout(App& app) {
    // Without a client no request can go out, and the sign-in stays.
    if (auto client = open_http_client(app); !client) {
        return unexpected(app_error_unknown(client.error()));
    }
    // The sign-in being closed: the one stored now, unless the request carries another.
    std::optional<std::string> closed_token = load_account_token(app);
    // The outcome is kept and not logged yet: it says that the user is signed out, which holds
    // only once the removal below has succeeded. An unreachable or failing service does not stop
    // that removal.
    const std::string outcome = sign_out_line(app, closed_token);
    if (auto cleared = clear_token_if_still(app, closed_token); !cleared) {
        return unexpected(app_error_unknown(cleared.error()));
    }
    log_info(outcome);
    return {};
}

Result<void, AppError> request_password_reset(App& app, const std::string& email) {
    // The answer counts by its status: a large body is dropped, not taken for a failure.
    return api_status_result(send_api_request(
        app, json_post(app, "/api/auth/forgot-password", json_body({{"email", email}})),
        LargeAnswer::Dropped));
}

Result<LoginResult, AppError> login_task(App& app, const std::string& email,
                                         const std::string& password) {
    return account_login(app, email, password);
}

Result<LoginResult, AppError> register_task(App& app, const std::string& name,
                                            const std::string& email, const std::string& password) {
    return account_register(app, name, email, password);
}

Result<Account, AppError> refresh_account_task(App& app) {
    return fetch_current_user(app);
}

Result<void, AppError> logout_task(App& app) {
    return account_logout(app);
}

Result<void, AppError> forgot_password_task(App& app, const std::string& email) {
    return request_password_reset(app, email);
}

}  // namespace kestrova
