#pragma once
// The signed-in user's profile (`Account`), its cache "account.json" in the app local data
// folder, and the sign-in state the page asks for (`AccountState`).

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "system/result.h"
#include "system/strict_json.h"

namespace kestrova {

struct App;

struct Account {
    std::string name;
    std::string email;
    bool email_verified = false;

    bool operator==(const Account&) const = default;
};

struct AccountState {
    bool signed_in = false;
    std::optional<Account> account;

    bool operator==(const AccountState&) const = default;
};

// Reads an `Account` (object or the array form [name, email, emailVerified?]).
JsonResult<Account> read_account(const JsonNode& node);

// {"name","email","emailVerified"} and {"signedIn","account"}, compact; the same texts are
// their command answers (json_text).
std::string serialize_account(const Account& account);
std::string serialize_account_state(const AccountState& state);
std::string json_text(const Account& account);
std::string json_text(const AccountState& state);

// The profile file's form: one key per line, indented two blanks, no final newline.
// Error: a name or address that is not UTF-8 (the cache is never written repaired).
Result<std::string, std::string> serialize_account_file(const Account& account);

// Stores the profile and the protected token after a sign-in. The token is protected before
// anything is written; when the token file cannot be written the previous token is removed,
// so the profile on disk never stands beside another user's token.
Result<void, std::string> save_account(App& app, const Account& account, std::string_view token);

// Rewrites "account.json" (the folder is not created); failures are logged only.
void cache_account_profile(App& app, const Account& account);

// The stored sign-in state; never fails, makes no request.
AccountState read_account_profile(App& app);

}  // namespace kestrova
