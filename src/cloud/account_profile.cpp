/*
 * Keeps the user's profile in "account.json" and turns it into and out of JSON. One field table
 * drives the reading, the compact text and the file's indented text, so the key names agree in all
 * three. save_account writes profile and token together, cache_account_profile the profile alone,
 * and read_account_profile puts both into one state. The functions here take no lock themselves;
 * cloud/account.cpp holds its mutex around the two that write.
 */
#include "cloud/account_profile.h"

#include "cloud/account_token.h"
#include "errors/app_error.h"
#include "handle/app.h"
#include "system/field_table.h"
#include "system/log.h"
#include "system/private_files.h"
#include "text/utf8.h"

namespace kestrova {
namespace {

const auto& account_fields() {
    static const auto table = field_table<Account>(
        RecordForm{"struct Account", 2}, required("name", &Account::name, kText),
        required("email", &Account::email, kText),
        defaulted("emailVerified", &Account::email_verified, kBoolean));
    return table;
}

// The account is nullable because a state can be without a profile and still be signed in.
const auto& account_state_fields() {
    static const auto table = field_table<AccountState>(
        RecordForm{"struct AccountState"},
        defaulted("signedIn", &AccountState::signed_in, kBoolean),
        defaulted("account", &AccountState::account, nullable(nested(account_fields()))));
    return table;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

Result<std::filesystem::path, std::string> profile_path(App& app) {
    auto folder = account_data_dir(app);
    RETURN_IF_ERROR(folder);
    return *folder / "account.json";
}

}  // namespace

JsonResult<Account> read_account(const JsonNode& node) {
    return read_fields(account_fields(), node);
}

std::string json_text(const Account& account) {
    return serialize_account(account);
}

std::string json_text(const AccountState& state) {
    return serialize_account_state(state);
}

std::string serialize_account(const Account& account) {
    return fields_text(account_fields(), account, JsonForm::Compact);
}

std::string serialize_account_state(const AccountState& state) {
    return fields_text(account_state_fields(), state, JsonForm::Compact);
}

Result<std::string, std::string> serialize_account_file(const Account& account) {
    // The cache holds the profile as the service gave it, never a repaired copy.
    if (!is_valid_utf8(account.name) || !is_valid_utf8(account.email)) {
        return unexpected(std::string("the name or the address is not valid UTF-8"));
    }
    return fields_text(account_fields(), account, JsonForm::Pretty);
}

Result<void, std::string> save_account(App& app, const Account& account, std::string_view token) {
    auto folder = account_data_dir(app);
    RETURN_IF_ERROR(folder);
    RETURN_IF_ERROR(create_private_folders(*folder));
    // Both contents are prepared before either file is written, so a name that is not UTF-8 or a
    // token that cannot be protected leaves the stored sign-in as it was.
    auto profile = serialize_account_file(account);
    RETURN_IF_ERROR(profile);
    auto blob = protect_account_token(app, token);
    RETURN_IF_ERROR(blob);
    RETURN_IF_ERROR(write_private_file(*folder / "account.json", *profile));
    // The new profile is already on disk at this point; clearing the token keeps it from standing
    // beside the previous user's token.
    if (auto written = write_account_token(app, *blob); !written) {
        // Best effort to leave no half sign-in; the write's failure is the one answered.
        (void)clear_account_token(app);
        return unexpected(written.error());
    }
    return {};
}

// Returns nothing, so callers carry on when caching fails. Unlike save_account, it does not create
// the folders.
void cache_account_profile(App& app, const Account& account) {
    auto path = profile_path(app);
    if (!path) {
        return;
    }
    auto profile = serialize_account_file(account);
    if (!profile) {
        log_error("[account] could not serialise the profile: {}", profile.error());
        return;
    }
    if (auto written = write_private_file(*path, *profile); !written) {
        log_error("[account] could not cache the profile: {}", written.error());
    }
}

AccountState read_account_profile(App& app) {
    AccountState state;
    if (auto path = profile_path(app)) {
        auto content = read_whole_file(*path, kStateFileLimit);
        // A step that fails, from an unreadable file to a wrong field, just leaves `state.account`
        // absent.
        if (content && is_valid_utf8(*content)) {
            std::string_view text = *content;
            // Repeated marks are removed too: two of them take six bytes off the front.
            while (text.starts_with(kByteOrderMark)) {
                text.remove_prefix(kByteOrderMark.size());
            }
            if (auto node = parse_json_text(text)) {
                if (auto account = read_account(*node)) {
                    state.account = std::move(*account);
                }
            }
        }
    }
    // Being signed in depends on the token alone: a damaged profile does not sign the user out,
    // and a leftover profile does not sign anyone in.
    state.signed_in = load_account_token(app).has_value();
    return state;
}

}  // namespace kestrova
