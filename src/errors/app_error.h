#pragma once
// The one error value every operation hands to the command layer and every background
// capture emits to the page: a machine-readable code, the file concerned, the cause's text.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json_fwd.hpp>

namespace kestrova {

enum class ErrorCode {
    FolderCreate,
    FileWrite,
    FileMissing,
    NoFreeName,
    PngEncode,
    PicturesFolder,
    SettingsRead,
    SettingsWrite,
    Autostart,
    Clipboard,
    Reveal,
    NotInIndex,
    ScreenCapture,
    WindowCapture,
    Network,
    Server,
    ServerUnavailable,
    SessionExpired,
    QuotaExceeded,
    DailyLimit,
    UpdateCheck,
    UpdateInstall,
    VideoRecord,
    Unknown,
};

struct AppError {
    ErrorCode code = ErrorCode::Unknown;
    std::optional<std::string> path;
    std::string detail;

    bool operator==(const AppError&) const = default;
};

// The code's JSON text ("folder-create") and its value name used in text forms ("FolderCreate").
std::string_view error_code_name(ErrorCode code);
std::string_view error_code_value_name(ErrorCode code);
std::optional<ErrorCode> error_code_from_name(std::string_view json_text);

// Display text of a path: bytes that are not valid UTF-8 become U+FFFD.
std::string path_display(const std::filesystem::path& path);

// A path's text for a record or a setting, which must lead back to the file: "file-write" with
// the path's display text when it is not valid UTF-8.
std::optional<AppError> unrecordable_path(const std::filesystem::path& path);

AppError app_error_with_path(ErrorCode code, const std::filesystem::path& path,
                             std::string_view cause);
AppError app_error_with_path(ErrorCode code, const std::filesystem::path& path,
                             const std::error_code& cause);
AppError app_error_reveal(const std::filesystem::path& path, std::string_view opener_error);
AppError app_error_from(ErrorCode code, std::string_view cause);
AppError app_error_message(ErrorCode code, std::string_view message);
AppError app_error_unknown(std::string_view message);

// "[{}] {}" or, with a path, "[{}] {}: {}".
std::string app_error_text(const AppError& error);

// {code, path (only when present), detail}, in that order.
nlohmann::ordered_json serialize_app_error(const AppError& error);
std::string serialize_app_error_text(const AppError& error);

// Text of a file-system error as the system gives it ("No such file or directory (os error 2)").
std::string io_error_text(const std::error_code& error);

}  // namespace kestrova
