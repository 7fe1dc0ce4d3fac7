/*
 * Keeps the sign-in token on disk as an encrypted blob and turns it back into text on demand. Both
 * directions go through one helper that picks the protector, so a blob is opened with the same
 * choice and the same label that sealed it. Storing takes two steps, protecting first and writing
 * second, which lets a caller learn of a refused encryption before any file is touched. Reading
 * folds every failure into "no token", which callers treat as signed out.
 */
#include "cloud/account_token.h"

#include <algorithm>

#include "errors/app_error.h"
#include "handle/app.h"
#include "platform/sodium/key_file_protector.h"
#include "system/log.h"
#include "system/private_files.h"
#include "text/utf8.h"

namespace kestrova {
namespace {

// The token protector: the application's, or the per-user key file beside the settings.
template <typename Use>
auto with_protector(App& app, Use use) {
    if (app.cloud.protector) {
        return use(*app.cloud.protector);
    }
    // This protector lives only until the return, so the callback must hand back a value of its
    // own and nothing that refers to the protector.
    KeyFileProtector protector(app.folders.config_home / kAppIdentifier / "token.key");
    return use(protector);
}

}  // namespace

Result<std::filesystem::path, std::string> account_data_dir(App& app) {
    if (app.folders.data.empty()) {
        return unexpected(std::string("the app local data folder is unknown"));
    }
    return app.folders.data;
}

Result<std::filesystem::path, std::string> account_token_path(App& app) {
    auto folder = account_data_dir(app);
    RETURN_IF_ERROR(folder);
    return *folder / "account.token";
}

std::optional<std::string> load_account_token(App& app) {
    const auto path = account_token_path(app);
    if (!path) {
        return std::nullopt;
    }
    const auto blob = read_whole_file(*path, kStateFileLimit);
    if (!blob || blob->empty()) {
        return std::nullopt;
    }
    auto plain = with_protector(app, [&](Protector& protector) {
        return protector.unprotect(*blob, kTokenProtectionLabel);
    });
    // An empty plaintext counts as a failed decryption. The stored file is left in place, so a
    // later call tries it again.
    if (!plain || plain->empty()) {
        log_info(
            "[account] the stored token could not be decrypted on this profile; treating it as "
            "signed out");
        return std::nullopt;
    }
    if (!is_valid_utf8(*plain)) {
        return std::nullopt;
    }
    const auto token = trim_white_space(*plain);
    if (token.empty()) {
        return std::nullopt;
    }
    return std::string(token);
}

bool usable_sign_in_token(std::string_view token) {
    const auto trimmed = trim_white_space(token);
    return !trimmed.empty() && std::none_of(trimmed.begin(), trimmed.end(), [](char c) {
        // Without the cast a byte such as 0xD0 would be negative where char is signed, would
        // compare below 0x20, and non-ASCII tokens would be refused. A line break at the end is
        // trimmed beforehand and does no harm, while one in the middle fails the test.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

Result<std::string, std::string> protect_account_token(App& app, std::string_view token) {
    auto blob = with_protector(
        app, [&](Protector& protector) { return protector.protect(token, kTokenProtectionLabel); });
    // An empty blob is refused here because load_account_token reads an empty file as no token.
    if (!blob || blob->empty()) {
        return unexpected(std::string("the system refused to encrypt the sign-in token"));
    }
    return std::move(*blob);
}

Result<void, std::string> write_account_token(App& app, std::string_view blob) {
    auto path = account_token_path(app);
    RETURN_IF_ERROR(path);
    return write_private_file(*path, blob);
}

Result<void, std::string> clear_account_token(App& app) {
    auto path = account_token_path(app);
    RETURN_IF_ERROR(path);
    std::error_code error;
    std::filesystem::remove(*path, error);
    // Signing out twice must succeed, so only errors other than a missing file are reported.
    if (error && error != std::errc::no_such_file_or_directory) {
        return unexpected(io_error_text(error));
    }
    return {};
}

}  // namespace kestrova
