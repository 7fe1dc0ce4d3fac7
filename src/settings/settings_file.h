#pragma once
// "settings.json" in the app local data folder: the only store of the settings. Every user
// loads a fresh record; nothing is cached. One process-wide lock serialises every read and
// write of the file (and the one-time import of the earlier product's settings).

#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "errors/app_error.h"
#include "settings/settings.h"
#include "system/result.h"

namespace kestrova {

struct App;

inline constexpr const char* kSettingsFileName = "settings.json";
inline constexpr const char* kEarlierProductFolder = "com.tessivar.app";

Result<std::filesystem::path, std::string> settings_path(const App& app);

// A missing file gives the defaults with the user interface's language (nothing is written);
// a file that cannot be read (a folder, a FIFO, a device, past 1 MiB, no permission…) or
// parsed gives the defaults with "ru", a notice on standard error and, once per run, an ERROR
// line in the log naming the file. Only the app folder being unknown fails.
Result<CaptureSettings, AppError> load_settings(App& app);

// Writes the whole record atomically (through a symbolic link to its target). A file that
// could not be parsed is first copied aside as "settings.json.unreadable-<time>", so that
// nothing the user had is lost; one that cannot be read at all is left in place and the save
// fails with "settings-write" saying why.
Result<void, AppError> save_settings(App& app, const CaptureSettings& settings);

// True when the settings load and their action is one of the two upload actions.
bool after_capture_uploads(App& app);

// The locale new settings start with: the first of LANGUAGE, LC_ALL, LC_MESSAGES and LANG
// that is set; "uk…" gives uk, "en…" en, anything else ru.
AppLocale ui_language_locale(const std::map<std::string, std::string>& env);

// Readers of the command arguments `settings` and `locale`; the error is the reader's message.
Result<CaptureSettings, std::string> decode_settings_arg(const nlohmann::json& value);
Result<AppLocale, std::string> decode_app_locale_arg(const nlohmann::json& value);

}  // namespace kestrova
