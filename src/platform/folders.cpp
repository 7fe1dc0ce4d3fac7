/*
 * Works out the program's folders from an environment map and the user's own folder settings. Each
 * XDG variable is used when it holds an absolute path and is otherwise replaced by a default below
 * HOME. The pictures folder comes from a settings file inside the config folder, so that folder
 * has to be resolved first. Nothing is created on disk here.
 */
#include "platform/folders.h"

#include <sstream>

#include "system/private_files.h"

namespace kestrova {
namespace {

// A variable set to an empty string counts as unset, so callers need to handle only one kind of
// absence.
std::optional<std::string> lookup(const std::map<std::string, std::string>& env,
                                  const std::string& key) {
    const auto found = env.find(key);
    if (found == env.end() || found->second.empty()) {
        return std::nullopt;
    }
    return found->second;
}

// XDG base folders must be absolute; a relative value is ignored, as the base-dir rules say.
std::filesystem::path xdg_base(const std::map<std::string, std::string>& env,
                               const std::string& key, const std::filesystem::path& fallback) {
    const auto value = lookup(env, key);
    if (value && std::filesystem::path(*value).is_absolute()) {
        return *value;
    }
    return fallback;
}

// XDG_PICTURES_DIR from user-dirs.dirs: a line `XDG_PICTURES_DIR="$HOME/Pictures"`.
std::optional<std::filesystem::path> pictures_from_user_dirs(const std::filesystem::path& file,
                                                             const std::filesystem::path& home) {
    // Through the regular-file reader: a FIFO or a device in its place must not stall start-up.
    const auto content = read_whole_file(file, kStateFileLimit);
    // A failed read becomes an empty stream: the loop finds no line and the caller falls back to
    // its default.
    std::istringstream in(content ? *content : std::string());
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = "XDG_PICTURES_DIR=";
        // The key must open the line, which also passes over lines commented out with "#".
        if (!line.starts_with(key)) {
            continue;
        }
        std::string value = line.substr(key.size());
        // The length check keeps a single quote character from counting as both the opening and
        // the closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        if (value.starts_with("$HOME")) {
            // For "$HOME/Pictures" the remainder is "/Pictures". Its leading slash must go,
            // because joining an absolute path would discard the home folder and give "/Pictures".
            return home / std::filesystem::path(value.substr(5)).relative_path();
        }
        // A relative value is passed over and the search continues, so the first usable line wins.
        if (std::filesystem::path(value).is_absolute()) {
            return std::filesystem::path(value);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<AppFolders> resolve_app_folders(const std::map<std::string, std::string>& env) {
    // HOME is required even when every XDG variable is set.
    const auto home = lookup(env, "HOME");
    if (!home) {
        return std::nullopt;
    }
    const std::filesystem::path home_path(*home);
    AppFolders folders;
    folders.local_app_data = xdg_base(env, "XDG_DATA_HOME", home_path / ".local/share");
    folders.config_home = xdg_base(env, "XDG_CONFIG_HOME", home_path / ".config");
    // With HOME=/home/u and no XDG_DATA_HOME this is /home/u/.local/share/com.kestrova.app, and
    // the logs go into "logs" below it.
    folders.data = folders.local_app_data / kAppIdentifier;
    folders.cache = xdg_base(env, "XDG_CACHE_HOME", home_path / ".cache") / kAppIdentifier;
    folders.logs = folders.data / "logs";
    folders.pictures = pictures_from_user_dirs(folders.config_home / "user-dirs.dirs", home_path)
                           .value_or(home_path / "Pictures");
    return folders;
}

}  // namespace kestrova
