/*
 * Builds AppError values from a code, an optional path and a cause, and turns them into log text
 * or JSON. Paths pass through path_display on the way in, so the stored text is fit for showing
 * but may no longer open the file. One constant table, indexed by the enum's numeric value, serves
 * the name lookups in both directions. No mutable state is kept, so calls need no particular
 * order.
 */
#include "errors/app_error.h"

#include <array>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "text/utf8.h"

namespace kestrova {
namespace {

struct CodeNames {
    std::string_view json_text;
    std::string_view value_name;
};

// Entries must stand in the order of ErrorCode, because the position is the enum value:
// FileMissing is 2 and finds the third entry. A new code needs its entry at the same position and
// a larger array size; two swapped entries would still compile and give wrong names.
constexpr std::array<CodeNames, 24> kCodeNames{{
    {"folder-create", "FolderCreate"},
    {"file-write", "FileWrite"},
    {"file-missing", "FileMissing"},
    {"no-free-name", "NoFreeName"},
    {"png-encode", "PngEncode"},
    {"pictures-folder", "PicturesFolder"},
    {"settings-read", "SettingsRead"},
    {"settings-write", "SettingsWrite"},
    {"autostart", "Autostart"},
    {"clipboard", "Clipboard"},
    {"reveal", "Reveal"},
    {"not-in-index", "NotInIndex"},
    {"screen-capture", "ScreenCapture"},
    {"window-capture", "WindowCapture"},
    {"network", "Network"},
    {"server", "Server"},
    {"server-unavailable", "ServerUnavailable"},
    {"session-expired", "SessionExpired"},
    {"quota-exceeded", "QuotaExceeded"},
    {"daily-limit", "DailyLimit"},
    {"update-check", "UpdateCheck"},
    {"update-install", "UpdateInstall"},
    {"video-record", "VideoRecord"},
    {"unknown", "Unknown"},
}};

const CodeNames& names_of(ErrorCode code) {
    // at() checks the range, so a value cast from outside the enum throws std::out_of_range
    // instead of reading past the table.
    return kCodeNames.at(static_cast<size_t>(code));
}

}  // namespace

std::string_view error_code_name(ErrorCode code) {
    return names_of(code).json_text;
}

std::string_view error_code_value_name(ErrorCode code) {
    return names_of(code).value_name;
}

// Matches the JSON name exactly, case included: "file-write" is found at index 1 and gives
// FileWrite, while "FileWrite" itself gives nullopt.
std::optional<ErrorCode> error_code_from_name(std::string_view json_text) {
    for (size_t i = 0; i < kCodeNames.size(); ++i) {
        if (kCodeNames[i].json_text == json_text) {
            return static_cast<ErrorCode>(i);
        }
    }
    return std::nullopt;
}

std::string path_display(const std::filesystem::path& path) {
    return utf8_lossy(path.native());
}

// An empty result means the path can be recorded as it is.
std::optional<AppError> unrecordable_path(const std::filesystem::path& path) {
    if (is_valid_utf8(path.native())) {
        return std::nullopt;
    }
    return app_error_with_path(ErrorCode::FileWrite, path,
                               "the path is not valid UTF-8, so no record could lead back to it");
}

AppError app_error_with_path(ErrorCode code, const std::filesystem::path& path,
                             std::string_view cause) {
    return AppError{code, path_display(path), std::string(cause)};
}

AppError app_error_with_path(ErrorCode code, const std::filesystem::path& path,
                             const std::error_code& cause) {
    return app_error_with_path(code, path, io_error_text(cause));
}

AppError app_error_reveal(const std::filesystem::path& path, std::string_view opener_error) {
    return app_error_with_path(ErrorCode::Reveal, path, opener_error);
}

AppError app_error_from(ErrorCode code, std::string_view cause) {
    // The path is nullopt rather than empty text, because the formatters test only for presence
    // and would print an empty path.
    return AppError{code, std::nullopt, std::string(cause)};
}

AppError app_error_message(ErrorCode code, std::string_view message) {
    return app_error_from(code, message);
}

AppError app_error_unknown(std::string_view message) {
    return app_error_from(ErrorCode::Unknown, message);
}

std::string app_error_text(const AppError& error) {
    if (error.path) {
        return fmt::format("[{}] {}: {}", error_code_value_name(error.code), *error.path,
                           error.detail);
    }
    return fmt::format("[{}] {}", error_code_value_name(error.code), error.detail);
}

nlohmann::ordered_json serialize_app_error(const AppError& error) {
    // ordered_json keeps insertion order, so these assignments fix the order of the keys.
    nlohmann::ordered_json json;
    json["code"] = error_code_name(error.code);
    if (error.path) {
        json["path"] = *error.path;
    }
    json["detail"] = error.detail;
    return json;
}

std::string serialize_app_error_text(const AppError& error) {
    // Details carry texts from outside (a server's message, a file name): bytes that are not
    // UTF-8 become U+FFFD instead of failing the whole answer.
    return serialize_app_error(error).dump(-1, ' ', false,
                                           nlohmann::ordered_json::error_handler_t::replace);
}

std::string io_error_text(const std::error_code& error) {
    // Other categories number their errors in their own way, so "os error" would mislead there.
    // System error 13 on Linux becomes "Permission denied (os error 13)".
    if (error.category() != std::generic_category() && error.category() != std::system_category()) {
        return error.message();
    }
    return fmt::format("{} (os error {})", error.message(), error.value());
}

}  // namespace kestrova
