#include "catalog/cut_off_recording.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "catalog/reconcile.h"
#include "catalog/recording_name.h"
#include "catalog/video_files.h"
#include "errors/app_error.h"
#include "handle/app.h"
#include "system/log.h"
#include "system/private_files.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> marker_path(const App& app) {
    if (app.folders.data.empty()) {
        return std::nullopt;
    }
    return app.folders.data / "recording-in-progress.txt";
}

std::string trim_white_space(const std::string& text) {
    constexpr const char* kWhite = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(kWhite);
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kWhite) - first + 1);
}

// The read-change-write of the marker by the recordings of this process, one at a time.
std::mutex& marker_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<fs::path> read_marker(const fs::path& marker) {
    std::vector<fs::path> paths;
    const auto text = read_whole_file(marker, kStateFileLimit);
    if (!text) {
        return paths;  // normally: nothing records
    }
    size_t begin = 0;
    while (begin <= text->size()) {
        const size_t end = std::min(text->find('\n', begin), text->size());
        if (std::string line = trim_white_space(text->substr(begin, end - begin)); !line.empty()) {
            paths.emplace_back(std::move(line));
        }
        begin = end + 1;
    }
    return paths;
}

void write_marker(const fs::path& marker, const std::vector<fs::path>& paths) {
    if (paths.empty()) {
        std::error_code ignored;
        fs::remove(marker, ignored);
        return;
    }
    std::string text;
    for (const fs::path& path : paths) {
        text += (text.empty() ? "" : "\n") + path.string();
    }
    // Without the marker only a crash's leftover goes unnoticed; the recording goes on.
    (void)write_private_file(marker, text);
}

// A regular file (the link itself when it is one), named as recordings are, lying directly in
// the folder recordings are saved in now.
bool is_own_recording(App& app, const fs::path& file, const fs::file_status& status) {
    if (!fs::is_regular_file(status) || !is_recording_file_name(file.filename().string())) {
        return false;
    }
    const std::optional<fs::path> folder = recording_folder_from_settings(app)();
    std::error_code error;
    return folder && fs::equivalent(file.parent_path(), *folder, error) && !error;
}

void remove_unfinished(const fs::path& file) {
    if (mp4_duration(file)) {
        return;  // finished: the start-up reconciliation adopts it
    }
    std::error_code error;
    if (fs::remove(file, error)) {
        log_info("[video] removed {}, cut off when the app stopped mid-recording",
                 path_display(file));
    } else if (error) {
        log_error("[video] could not remove the cut-off recording {}: {}", path_display(file),
                  io_error_text(error));
    }
}

}  // namespace

void mark_recording_in_progress(const App& app, const fs::path& recording) {
    if (const auto marker = marker_path(app)) {
        std::lock_guard lock(marker_mutex());
        std::vector<fs::path> paths = read_marker(*marker);
        paths.push_back(recording);
        write_marker(*marker, paths);
    }
}

void unmark_recording(const App& app, const fs::path& recording) {
    if (const auto marker = marker_path(app)) {
        std::lock_guard lock(marker_mutex());
        std::vector<fs::path> paths = read_marker(*marker);
        std::erase(paths, recording);
        write_marker(*marker, paths);
    }
}

std::vector<fs::path> recordings_in_progress(const App& app) {
    const auto marker = marker_path(app);
    if (!marker) {
        return {};
    }
    std::lock_guard lock(marker_mutex());
    return read_marker(*marker);
}

void remove_cut_off_recording(App& app) {
    const auto marker = marker_path(app);
    if (!marker) {
        return;
    }
    std::lock_guard lock(marker_mutex());
    for (const fs::path& file : read_marker(*marker)) {
        std::error_code error;
        const fs::file_status status = fs::symlink_status(file, error);
        if (!fs::exists(status)) {
            continue;
        }
        if (is_own_recording(app, file, status)) {
            remove_unfinished(file);
        } else {
            log_info("[video] left {} alone: not a recording of this program", path_display(file));
        }
    }
    write_marker(*marker, {});
}

}  // namespace kestrova
