#pragma once
// The stored sign-in token: "account.token" in the app local data folder holds exactly the
// protected blob of the token's bytes (protected under a fixed label), written whole.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "system/result.h"

namespace kestrova {

struct App;
class Protector;

inline constexpr std::string_view kTokenProtectionLabel = "vantours.keyring.v7";

Result<std::filesystem::path, std::string> account_data_dir(App& app);
Result<std::filesystem::path, std::string> account_token_path(App& app);

// The token, trimmed; none when there is no readable, decryptable, non-blank token. A token
// that cannot be decrypted logs an INFO line each time.
std::optional<std::string> load_account_token(App& app);

// Whether a token the service sent can stand for a sign-in: trimmed as load_account_token
// trims it, it is not empty and holds no control character (it is sent in a header line).
bool usable_sign_in_token(std::string_view token);

// Protects the token's bytes as given (nothing trimmed). Error: the protector's refusal.
Result<std::string, std::string> protect_account_token(App& app, std::string_view token);

// Writes a blob made by protect_account_token (the folder must exist).
Result<void, std::string> write_account_token(App& app, std::string_view blob);

// Deletes "account.token"; a missing file is success.
Result<void, std::string> clear_account_token(App& app);

}  // namespace kestrova
