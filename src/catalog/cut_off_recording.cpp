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

Result<void, AppError> write_marker(const fs::path& marker, const std::vector<fs::path>& paths) {
    if (paths.empty()) {
        std::error_code error;
        if (!fs::remove(marker, error) && error) {
            return unexpected(app_error_with_path(ErrorCode::FileWrite, marker, error));
        }
        return {};
    }
    std::string text;
    for (const fs::path& path : paths) {
        text += (text.empty() ? "" : "\n") + path.string();
    }
    if (auto written = write_private_file(marker, text); !written) {
        return unexpected(app_error_with_path(ErrorCode::FileWrite, marker, written.error()));
    }
    return {};
}

// A marker that could not be rewritten keeps the lines it had: at worst the next start looks
// at a file that was finished or removed already.
void rewrite_marker(const fs::path& marker, const std::vector<fs::path>& paths) {
    if (auto written = write_marker(marker, paths); !written) {
        log_error("[video] could not update the recording marker: {}",
                  app_error_text(written.error()));
    }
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

// False when the file is still there, unfinished.
bool remove_unfinished(const fs::path& file) {
    if (mp4_duration(file)) {
        return true;  // finished: the start-up reconciliation adopts it
    }
    std::error_code error;
    if (fs::remove(file, error)) {
        log_info("[video] removed {}, cut off when the app stopped mid-recording",
                 path_display(file));
    } else if (error) {
        log_error("[video] could not remove the cut-off recording {}: {}", path_display(file),
                  io_error_text(error));
        return false;
    }
    return true;
}

}  // namespace

Result<bool, AppError> mark_recording_in_progress(const App& app, const fs::path& recording) {
    const auto marker = marker_path(app);
    if (!marker) {
        return true;
    }
    std::lock_guard lock(marker_mutex());
    std::vector<fs::path> paths = read_marker(*marker);
    if (std::find(paths.begin(), paths.end(), recording) != paths.end()) {
        return false;
    }
    paths.push_back(recording);
    RETURN_IF_ERROR(write_marker(*marker, paths));
    return true;
}

void unmark_recording(const App& app, const fs::path& recording) {
    const auto marker = marker_path(app);
    if (!marker) {
        return;
    }
    std::lock_guard lock(marker_mutex());
    std::vector<fs::path> paths = read_marker(*marker);
    // One line: another may stand for a recording of the same name still unfinished.
    const auto found = std::find(paths.begin(), paths.end(), recording);
    if (found == paths.end()) {
        return;
    }
    paths.erase(found);
    rewrite_marker(*marker, paths);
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
    std::vector<fs::path> still_there;
    for (const fs::path& file : read_marker(*marker)) {
        std::error_code error;
        const fs::file_status status = fs::symlink_status(file, error);
        if (!fs::exists(status)) {
            continue;
        }
        if (!is_own_recording(app, file, status)) {
            log_info("[video] left {} alone: not a recording of this program", path_display(file));
        } else if (!remove_unfinished(file)) {
            still_there.push_back(file);
        }
    }
    rewrite_marker(*marker, still_there);
}

}  // namespace kestrova
