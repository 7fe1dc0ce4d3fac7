#pragma once
// The folders the program keeps its files in, resolved from the XDG variables.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace kestrova {

inline constexpr const char* kAppIdentifier = "com.kestrova.app";

struct AppFolders {
    std::filesystem::path data;                     // $XDG_DATA_HOME/com.kestrova.app
    std::filesystem::path cache;                    // $XDG_CACHE_HOME/com.kestrova.app
    std::optional<std::filesystem::path> logs;      // data/logs
    std::optional<std::filesystem::path> pictures;  // the XDG pictures folder, else ~/Pictures
    std::filesystem::path local_app_data;           // $XDG_DATA_HOME (the earlier product's home)
    std::filesystem::path config_home;              // $XDG_CONFIG_HOME
};

// Reads HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_CONFIG_HOME and the user-dirs file for the
// pictures folder (XDG_PICTURES_DIR); `env` stands for the process environment.
std::optional<AppFolders> resolve_app_folders(const std::map<std::string, std::string>& env);

std::map<std::string, std::string> process_environment();

}  // namespace kestrova
