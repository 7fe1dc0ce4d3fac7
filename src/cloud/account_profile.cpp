#include "cloud/account_profile.h"

#include <array>

#include "app/app.h"
#include "cloud/account_token.h"
#include "cloud/record_fields.h"
#include "errors/app_error.h"
#include "system/log.h"
#include "system/private_files.h"
#include "system/utf8.h"

namespace kestrova {
namespace {

constexpr std::array<std::string_view, 3> kAccountFields{"name", "email", "emailVerified"};
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

Result<std::filesystem::path, std::string> profile_path(App& app) {
    auto folder = account_data_dir(app);
    if (!folder) {
        return unexpected(folder.error());
    }
    return *folder / "account.json";
}

}  // namespace

JsonResult<Account> read_account(const JsonNode& node) {
    auto fields = read_record(node, RecordShape{"struct Account", kAccountFields, 2});
    if (!fields) {
        return unexpected(std::move(fields).error());
    }
    Account account;
    auto name = required_text(*fields, 0, "name");
    if (!name) {
        return unexpected(std::move(name).error());
    }
    account.name = std::move(*name);
    auto email = required_text(*fields, 1, "email");
    if (!email) {
        return unexpected(std::move(email).error());
    }
    account.email = std::move(*email);
    if ((*fields)[2]) {
        auto verified = read_bool(*(*fields)[2]);
        if (!verified) {
            return unexpected(std::move(verified).error());
        }
        account.email_verified = *verified;
    }
    return account;
}

void to_json(nlohmann::ordered_json& json, const Account& account) {
    json = nlohmann::ordered_json::object();
    json["name"] = account.name;
    json["email"] = account.email;
    json["emailVerified"] = account.email_verified;
}

void to_json(nlohmann::ordered_json& json, const AccountState& state) {
    json = nlohmann::ordered_json::object();
    json["signedIn"] = state.signed_in;
    json["account"] = state.account ? nlohmann::ordered_json(*state.account) : nullptr;
}

std::string serialize_account(const Account& account) {
    return nlohmann::ordered_json(account).dump(-1, ' ', false,
                                                nlohmann::ordered_json::error_handler_t::replace);
}

std::string serialize_account_state(const AccountState& state) {
    return nlohmann::ordered_json(state).dump(-1, ' ', false,
                                              nlohmann::ordered_json::error_handler_t::replace);
}

Result<std::string, std::string> serialize_account_file(const Account& account) {
    try {
        return nlohmann::ordered_json(account).dump(2);
    } catch (const nlohmann::json::exception& error) {
        return unexpected(std::string(error.what()));
    }
}

Result<void, std::string> save_account(App& app, const Account& account, std::string_view token) {
    auto folder = account_data_dir(app);
    if (!folder) {
        return unexpected(folder.error());
    }
    if (auto made = create_private_folders(*folder); !made) {
        return unexpected(made.error());
    }
    auto profile = serialize_account_file(account);
    if (!profile) {
        return unexpected(profile.error());
    }
    auto blob = protect_account_token(app, token);
    if (!blob) {
        return unexpected(blob.error());
    }
    if (auto written = write_private_file(*folder / "account.json", *profile); !written) {
        return unexpected(written.error());
    }
    if (auto written = write_account_token(app, *blob); !written) {
        // Best effort to leave no half sign-in; the write's failure is the one answered.
        (void)clear_account_token(app);
        return unexpected(written.error());
    }
    return {};
}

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
        if (content && is_valid_utf8(*content)) {
            std::string_view text = *content;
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
    state.signed_in = load_account_token(app).has_value();
    return state;
}

}  // namespace kestrova
