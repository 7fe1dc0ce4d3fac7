/*
 * Creates the program's own folders first, then gathers the places it writes to and clears
 * unfinished temporary files from each. Nothing here stops the start: a folder that cannot be
 * created is logged, and the remaining ones are still handled.
 */
#include "app/leftover_files.h"

#include <vector>

#include "save/save.h"
#include "settings/settings_file.h"
#include "system/log.h"
#include "system/private_files.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// The folders below `parent` (one level; links are not followed into).
std::vector<fs::path> subfolders(const fs::path& parent) {
    std::vector<fs::path> found;
    std::error_code error;
    // A missing or unreadable parent sets `error` and ends the loop, leaving the folders found so
    // far, possibly none.
    for (fs::directory_iterator entry(parent, error), end; !error && entry != end;
         entry.increment(error)) {
        std::error_code kind_error;
        // is_directory follows links, so a link to a folder passes it and needs the second test.
        if (entry->is_directory(kind_error) && !entry->is_symlink(kind_error)) {
            found.push_back(entry->path());
        }
    }
    return found;
}

std::vector<fs::path> written_folders(App& app) {
    std::vector<fs::path> folders{
        app.folders.data, app.folders.data / "thumbnails", app.folders.cache / "region-sessions",
        app.folders.cache / "editor-sessions", app.folders.config_home / "autostart"};
    for (fs::path& day : subfolders(app.folders.data / "captures")) {
        folders.push_back(std::move(day));
    }
    // Without readable settings the save folder is unknown and is left out; the others are still
    // tidied.
    if (const auto settings = load_settings(app)) {
        if (auto save_folder = resolve_save_directory(app.folders, *settings)) {
            folders.push_back(std::move(*save_folder));
        }
    }
    return folders;
}

}  // namespace

void tidy_written_folders(App& app) {
    // With an empty data path, "thumbnails" and "captures" would be relative and point into the
    // current directory.
    if (app.folders.data.empty()) {
        return;
    }
    for (const fs::path& own : {app.folders.data, app.folders.cache}) {
        if (auto made = create_private_folders(own); !made) {
            log_error("[files] could not create {}: {}", path_display(own), made.error());
        }
    }
    for (const fs::path& folder : written_folders(app)) {
        if (const size_t removed = remove_leftover_temporary_files(folder)) {
            log_info("[files] removed {} unfinished temporary file(s) from {}", removed,
                     path_display(folder));
        }
    }
}

}  // namespace kestrova
