#include "settings/settings_file.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "handle/app.h"
#include "settings/settings_reader.h"
#include "settings/settings_writer.h"
#include "system/kept_copies.h"
#include "system/local_time.h"
#include "system/log.h"
#include "system/private_files.h"

namespace kestrova {
namespace {

std::mutex& settings_lock() {
    static std::mutex lock;
    return lock;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view without_bom(std::string_view bytes) {
    if (bytes.starts_with(kByteOrderMark)) {
        bytes.remove_prefix(kByteOrderMark.size());
    }
    return bytes;
}

void notice(const std::string& line) {
    fmt::print(stderr, "[Kestrova] {}\n", line);
    std::fflush(stderr);
}

// An earlier product's file that cannot be imported is reported once per run and otherwise
// treated as absent, so that it cannot make every load fail. Called under the settings lock.
void report_failed_import(const std::filesystem::path& earlier, const std::string& reason) {
    static std::set<std::string> reported;
    if (reported.insert(earlier.string()).second) {
        log_error("[settings] could not import {}: {}; using the defaults", path_display(earlier),
                  reason);
    }
}

// Copies the earlier product's settings, byte for byte, once they prove readable.
void import_earlier_settings(const App& app, const std::filesystem::path& target) {
    if (app.folders.local_app_data.empty()) {
        return;
    }
    const auto earlier = app.folders.local_app_data / kEarlierProductFolder / kSettingsFileName;
    std::error_code error;
    if (!std::filesystem::is_regular_file(earlier, error)) {
        return;
    }
    const auto bytes = read_whole_file(earlier, kStateFileLimit);
    if (!bytes) {
        report_failed_import(earlier, io_error_text(bytes.error()));
        return;
    }
    if (const auto parsed = read_settings_text(without_bom(*bytes)); !parsed) {
        report_failed_import(earlier, parsed.error());
        return;
    }
    if (const auto made = create_private_folders(target.parent_path()); !made) {
        report_failed_import(earlier, made.error());
        return;
    }
    if (const auto written = write_private_file(target, *bytes); !written) {
        report_failed_import(earlier, written.error());
        return;
    }
    notice(fmt::format("Imported settings from {}", path_display(earlier)));
}

// Why the settings file gives no record: it cannot be read (any cause but its absence) or its
// content is refused. Absent when it is missing or reads as a record.
struct Unreadable {
    std::error_code read_error;        // set when the file could not be read
    std::string reason;                // the system's or the reader's text
    std::optional<std::string> bytes;  // what was read, when it could be read

    bool missing() const { return read_error == std::errc::no_such_file_or_directory; }
};

Result<CaptureSettings, Unreadable> read_settings_file(const std::filesystem::path& path) {
    auto bytes = read_whole_file(path, kStateFileLimit);
    if (!bytes) {
        return unexpected(Unreadable{bytes.error(), io_error_text(bytes.error()), std::nullopt});
    }
    auto settings = read_settings_text(without_bom(*bytes));
    if (!settings) {
        return unexpected(Unreadable{{}, std::move(settings).error(), std::move(*bytes)});
    }
    return std::move(*settings);
}

// The notice goes to standard error on every load, as before; the log file gets the same
// news once per run for each path and reason, so that it does not grow with every capture.
void report_unreadable(const std::filesystem::path& path, const std::string& reason) {
    notice(
        fmt::format("{} is unreadable ({}); continuing with defaults", path_display(path), reason));
    static std::set<std::string> reported;
    const std::string line = fmt::format(
        "[settings] {} is unreadable ({}); continuing with defaults", path_display(path), reason);
    if (reported.insert(line).second) {
        log_write("ERROR", line);
    }
}

// A file that the reader refuses is copied aside before it is replaced; one that cannot even
// be read (too large, a FIFO, no permission) is moved aside whole, so that a save can always
// replace it and nothing of it is lost.
Result<void, std::string> keep_unreadable_file(const std::filesystem::path& path) {
    const auto current = read_settings_file(path);
    if (current || current.error().missing()) {
        return {};
    }
    const SystemTime now = std::chrono::system_clock::now();
    if (current.error().bytes) {
        RETURN_IF_ERROR(keep_unreadable_bytes(path, *current.error().bytes, now));
        return {};
    }
    auto moved = move_unreadable_file_aside(path, now);
    if (!moved) {
        return unexpected(
            fmt::format("the file there could not be read ({}) nor moved aside ({}), "
                        "so it was left as it is",
                        current.error().reason, moved.error()));
    }
    log_info("[settings] moved the unreadable {} aside as {}", path_display(path),
             path_display(*moved));
    return {};
}

}  // namespace

Result<std::filesystem::path, std::string> settings_path(const App& app) {
    if (app.folders.data.empty()) {
        return unexpected(std::string("the app local data folder is unknown"));
    }
    return app.folders.data / kSettingsFileName;
}

Result<CaptureSettings, AppError> load_settings(App& app) {
    const auto path = settings_path(app);
    if (!path) {
        return unexpected(app_error_unknown(path.error()));
    }
    std::lock_guard lock(settings_lock());
    std::error_code error;
    const auto metadata = std::filesystem::status(*path, error);
    if (error || !std::filesystem::exists(metadata)) {
        import_earlier_settings(app, *path);
    }
    auto settings = read_settings_file(*path);
    if (!settings) {
        if (settings.error().missing()) {
            return default_capture_settings(ui_language_locale(app.env));
        }
        report_unreadable(*path, settings.error().reason);
        return default_capture_settings(AppLocale::Ru);
    }
    return std::move(*settings);
}

Result<void, AppError> save_settings(App& app, const CaptureSettings& settings) {
    const auto path = settings_path(app);
    if (!path) {
        return unexpected(app_error_unknown(path.error()));
    }
    std::lock_guard lock(settings_lock());
    if (const auto made = create_private_folders(path->parent_path()); !made) {
        return unexpected(app_error_with_path(ErrorCode::SettingsWrite, *path, made.error()));
    }
    if (const auto kept = keep_unreadable_file(*path); !kept) {
        return unexpected(app_error_with_path(ErrorCode::SettingsWrite, *path, kept.error()));
    }
    if (const auto written = write_private_file(*path, write_settings_pretty(settings)); !written) {
        return unexpected(app_error_with_path(ErrorCode::SettingsWrite, *path, written.error()));
    }
    return {};
}

bool after_capture_uploads(App& app) {
    const auto settings = load_settings(app);
    return settings && is_upload_action(settings->after_capture_action);
}

AppLocale ui_language_locale(const std::map<std::string, std::string>& env) {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const auto found = env.find(name);
        if (found == env.end() || found->second.empty()) {
            continue;
        }
        // "uk_UA.UTF-8", "en_GB:en" (LANGUAGE lists several): the first language code.
        const std::string& value = found->second;
        const std::string code = value.substr(0, value.find_first_of("_.@:"));
        if (code == "uk") {
            return AppLocale::Uk;
        }
        if (code == "en") {
            return AppLocale::En;
        }
        return AppLocale::Ru;
    }
    return AppLocale::Ru;
}

Result<CaptureSettings, std::string> decode_settings_arg(const nlohmann::json& value) {
    return read_settings_value(value);
}

Result<AppLocale, std::string> decode_app_locale_arg(const nlohmann::json& value) {
    return read_app_locale_value(value);
}

}  // namespace kestrova
