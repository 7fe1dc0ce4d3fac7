#include "catalog/cut_off_recording.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "catalog/recording_name.h"
#include "catalog/video_files.h"
#include "errors/app_error.h"
#include "handle/app.h"
#include "system/kept_copies.h"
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

// The marker's lines. A marker that cannot be read (anything but "not found") is logged and
// moved aside, so that nothing writes over the names it holds; the error: not even that worked.
Result<std::vector<fs::path>, AppError> read_marker(const fs::path& marker) {
    std::vector<fs::path> paths;
    const auto text = read_whole_file(marker, kStateFileLimit);
    if (!text) {
        if (text.error() == std::errc::no_such_file_or_directory) {
            return paths;  // normally: nothing records
        }
        const std::string why = io_error_text(text.error());
        auto aside = move_unreadable_file_aside(marker, std::chrono::system_clock::now());
        if (!aside) {
            log_error("[video] could not read the recording marker {}: {}; nor move it aside: {}",
                      path_display(marker), why, aside.error());
            return unexpected(app_error_with_path(ErrorCode::FileWrite, marker, why));
        }
        log_error("[video] could not read the recording marker {}: {}; kept as {}",
                  path_display(marker), why, path_display(*aside));
        return paths;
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

// Whether the path reads back from its line as it stands.
bool fits_one_line(const fs::path& path) {
    const std::string& text = path.native();
    return !text.empty() && text.find('\n') == std::string::npos && trim_white_space(text) == text;
}

enum class Leftover { Gone, Kept, Unreachable };

// What the marker's line for `file` leads to: a temporary file goes whatever it holds (it never
// became a recording); a file under a recording's name goes when it is not a finished MP4 (an
// earlier version wrote recordings under their final names). Anything but a regular file named
// so is left alone. A file that cannot be looked at now (its folder missing: a drive not mounted,
// a folder not reachable) is kept in the marker for the next start.
Leftover resolve_leftover(const fs::path& file) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(file, error);
    if (!fs::exists(status)) {
        std::error_code folder_error;
        if (error && error != std::errc::no_such_file_or_directory) {
            log_info("[video] could not look at {}: {}; looked at again at the next start",
                     path_display(file), io_error_text(error));
            return Leftover::Unreachable;
        }
        if (!fs::is_directory(file.parent_path(), folder_error)) {
            log_info("[video] the folder of {} is not there; looked for again at the next start",
                     path_display(file));
            return Leftover::Unreachable;
        }
        return Leftover::Gone;
    }
    const std::string name = file.filename().string();
    const bool temporary = is_recording_temporary_name(name);
    if (!fs::is_regular_file(status) || !(temporary || is_recording_file_name(name))) {
        log_info("[video] left {} alone: not a recording of this program", path_display(file));
        return Leftover::Gone;
    }
    if (!temporary && mp4_duration(file)) {
        return Leftover::Gone;  // finished: the start-up reconciliation adopts it
    }
    if (fs::remove(file, error)) {
        log_info("[video] removed {}, cut off when the app stopped mid-recording",
                 path_display(file));
    } else if (error) {
        log_error("[video] could not remove the cut-off recording {}: {}", path_display(file),
                  io_error_text(error));
        return Leftover::Kept;
    }
    return Leftover::Gone;
}

}  // namespace

Result<bool, AppError> mark_recording_in_progress(const App& app, const fs::path& recording) {
    const auto marker = marker_path(app);
    if (!marker) {
        return true;
    }
    if (!fits_one_line(recording)) {
        return unexpected(app_error_with_path(ErrorCode::FileWrite, recording,
                                              "the path cannot be written as one line of the "
                                              "recording marker"));
    }
    std::lock_guard lock(marker_mutex());
    auto read = read_marker(*marker);
    RETURN_IF_ERROR(read);
    std::vector<fs::path>& paths = *read;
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
    auto read = read_marker(*marker);
    if (!read) {
        return;  // logged; the marker that could not be moved aside keeps its lines
    }
    std::vector<fs::path>& paths = *read;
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
    auto read = read_marker(*marker);
    return read ? std::move(*read) : std::vector<fs::path>{};
}

void remove_cut_off_recording(const App& app) {
    const auto marker = marker_path(app);
    if (!marker) {
        return;
    }
    std::lock_guard lock(marker_mutex());
    const auto read = read_marker(*marker);
    if (!read) {
        return;  // logged; its lines are looked at again at the next start
    }
    std::vector<fs::path> still_there;
    for (const fs::path& file : *read) {
        if (resolve_leftover(file) != Leftover::Gone) {
            still_there.push_back(file);
        }
    }
    rewrite_marker(*marker, still_there);
}

}  // namespace kestrova
