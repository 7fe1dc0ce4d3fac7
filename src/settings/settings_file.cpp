#include "settings/settings_file.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "system/private_files.h"
#include "settings/settings_reader.h"
#include "settings/settings_writer.h"
#include "system/local_time.h"
#include "system/log.h"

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
    const auto bytes = read_whole_file(earlier);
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

// Keeps a file the reader refuses before it is replaced.
Result<void, std::string> keep_unreadable_file(const std::filesystem::path& path) {
    const auto bytes = read_whole_file(path);
    if (!bytes || read_settings_text(without_bom(*bytes))) {
        return {};
    }
    auto aside = path;
    aside +=
        ".unreadable-" + format_local_time("%Y%m%d-%H%M%S-%3f", std::chrono::system_clock::now());
    return write_private_file(aside, *bytes);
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
    const auto bytes = read_whole_file(*path);
    if (!bytes) {
        if (bytes.error() == std::errc::no_such_file_or_directory) {
            return default_capture_settings(ui_language_locale(app.env));
        }
        return unexpected(app_error_with_path(ErrorCode::SettingsRead, *path, bytes.error()));
    }
    auto settings = read_settings_text(without_bom(*bytes));
    if (!settings) {
        notice(fmt::format("{} is unreadable ({}); continuing with defaults", path_display(*path),
                           settings.error()));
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
