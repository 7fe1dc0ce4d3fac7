/*
 * Keeps a JSON array of folder paths in the data folder, so that a folder remembered once is still
 * recognised in later runs. Remembering reads the list, adds the folder if it is new and writes
 * the whole list back; asking reads the file afresh and looks for an exact match. Both hold one
 * mutex from the read on, so two threads of this process cannot overwrite each other's additions.
 */
#include "catalog/recording_folders.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "errors/app_error.h"
#include "system/log.h"
#include "system/private_files.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

std::mutex& folders_lock() {
    static std::mutex lock;
    return lock;
}

fs::path list_path(const App& app) {
    return app.folders.data / "recording-folders.json";
}

// The folders on the list; a missing or damaged list holds none (it only ever narrows what is
// admitted, so nothing is lost with it but the loose names in earlier folders).
std::vector<fs::path> read_list(const App& app) {
    std::vector<fs::path> folders;
    const auto bytes = read_whole_file(list_path(app), kStateFileLimit);
    if (!bytes) {
        return folders;
    }
    // With exceptions off, damaged text parses to a discarded value, which is not an array.
    const auto list = nlohmann::json::parse(*bytes, nullptr, false);
    if (!list.is_array()) {
        return folders;
    }
    for (const auto& entry : list) {
        if (entry.is_string()) {
            folders.emplace_back(entry.get<std::string>());
        }
    }
    return folders;
}

// Works on the text alone: "/a/x/../b/" becomes "/a/b", while links are not resolved and a
// relative path stays relative.
fs::path normal_form(const fs::path& folder) {
    fs::path normal = folder.lexically_normal();
    // "/a/b/" and "/a/b" are one folder.
    if (normal.has_relative_path() && normal.filename().empty()) {
        normal = normal.parent_path();
    }
    return normal;
}

}  // namespace

void remember_recording_folder(const App& app, const fs::path& folder) {
    if (app.folders.data.empty() || folder.empty()) {
        return;
    }
    const std::lock_guard lock(folders_lock());
    std::vector<fs::path> folders = read_list(app);
    const fs::path normal = normal_form(folder);
    if (std::find(folders.begin(), folders.end(), normal) != folders.end()) {
        return;
    }
    folders.push_back(normal);
    nlohmann::json list = nlohmann::json::array();
    for (const fs::path& known : folders) {
        list.push_back(known.string());
    }
    auto written = create_private_folders(app.folders.data);
    // Without `replace`, dump would throw on a path that is not valid UTF-8.
    if (written) {
        written = write_private_file(
            list_path(app), list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    if (!written) {
        log_error("[catalog] could not remember the recording folder {}: {}", path_display(folder),
                  written.error());
    }
}

bool known_recording_folder(const App& app, const fs::path& folder) {
    if (app.folders.data.empty()) {
        return false;
    }
    const std::lock_guard lock(folders_lock());
    const std::vector<fs::path> folders = read_list(app);
    // Entries were put in normal form before they were written, so only the folder asked about
    // needs it here.
    return std::find(folders.begin(), folders.end(), normal_form(folder)) != folders.end();
}

}  // namespace kestrova
