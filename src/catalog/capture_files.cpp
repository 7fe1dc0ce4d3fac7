#include "catalog/capture_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "catalog/recording_folders.h"
#include "catalog/recording_name.h"
#include "errors/app_error.h"
#include "system/ascii_digits.h"

namespace kestrova {
namespace {

std::error_code last_error() {
    return {errno, std::system_category()};
}

// What stands at `path` itself (a link is not followed); absent when nothing does.
Result<std::optional<struct stat>, std::string> entry_at(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) {
            return std::optional<struct stat>();
        }
        return unexpected(io_error_text(last_error()));
    }
    return std::optional<struct stat>(info);
}

// A regular file that is itself at `path` and has no other name: the link, FIFO or folder
// there is no such file, and neither is a hard link, whose other name may be any file of the
// user's that the path check never sees.
Result<OwnFile, std::string> own_regular_file(const std::filesystem::path& path) {
    auto entry = entry_at(path);
    RETURN_IF_ERROR(entry);
    if (!*entry) {
        return OwnFile::Missing;
    }
    const struct stat& info = **entry;
    if (S_ISLNK(info.st_mode)) {
        return unexpected(std::string("it is a symbolic link"));
    }
    if (!S_ISREG(info.st_mode)) {
        return unexpected(std::string("it is not a regular file"));
    }
    if (info.st_nlink > 1) {
        return unexpected(std::string("it has more than one name (a hard link)"));
    }
    return OwnFile::Present;
}

// Whether `folder` is itself a folder, not a link to one.
bool real_folder(const std::filesystem::path& folder) {
    struct stat info {};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The forms of what the start-up reconciliation adopts (reconcile.cpp), where it adopts them:
// any PNG in a day folder (itself a folder) of the data folder's "captures", and any
// "video-*.mp4" in a folder the program saved or adopted recordings in.
bool adoptable_capture_path(const App& app, const std::filesystem::path& path) {
    const std::filesystem::path name = path.filename();
    if (name.string().starts_with("video-") && name.extension() == ".mp4") {
        return known_recording_folder(app, path.parent_path());
    }
    if (name.extension() != ".png" || app.folders.data.empty()) {
        return false;
    }
    // Compared part by part; "." or ".." for the day would name another folder.
    const std::filesystem::path day = path.parent_path();
    return day.filename() != "." && day.filename() != ".." && !day.filename().empty() &&
           day.parent_path() == app.folders.data / "captures" && real_folder(day);
}

Result<void, std::string> check_capture_name(const App& app, const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    if (!is_capture_file_name(name) && !is_recording_file_name(name) &&
        !adoptable_capture_path(app, path)) {
        return unexpected(fmt::format("{} is not the name of a capture or a recording",
                                      path_display(path.filename())));
    }
    return {};
}

}  // namespace

bool is_capture_file_name(std::string_view name) {
    constexpr std::string_view kPrefix = "capture-";
    constexpr std::string_view kExtension = ".png";
    if (!name.starts_with(kPrefix) || !name.ends_with(kExtension)) {
        return false;
    }
    const std::string_view stem =
        name.substr(kPrefix.size(), name.size() - kPrefix.size() - kExtension.size());
    // 8 digits of the date, "-", 6 of the time, "-", 3 of the milliseconds.
    if (stem.size() < 19 || !all_ascii_digits(stem.substr(0, 8)) || stem[8] != '-' ||
        !all_ascii_digits(stem.substr(9, 6)) || stem[15] != '-' ||
        !all_ascii_digits(stem.substr(16, 3))) {
        return false;
    }
    // Then "-2" … for a taken id, and again for a taken file name: numbers after dashes.
    std::string_view suffix = stem.substr(19);
    while (!suffix.empty()) {
        const size_t next = suffix.find('-', 1);
        if (suffix[0] != '-' || !all_ascii_digits(suffix.substr(1, next - 1))) {
            return false;
        }
        suffix.remove_prefix(std::min(next, suffix.size()));
    }
    return true;
}

Result<OwnFile, std::string> own_capture_file(const App& app, const std::filesystem::path& path) {
    RETURN_IF_ERROR(check_capture_name(app, path));
    return own_regular_file(path);
}

Result<void, std::string> removable_capture_file(const App& app,
                                                 const std::filesystem::path& path) {
    RETURN_IF_ERROR(check_capture_name(app, path));
    auto entry = entry_at(path);
    RETURN_IF_ERROR(entry);
    // Removing a name never touches the file behind it: a link goes, its target stays, and a
    // file with another name keeps its bytes under that one.
    if (*entry && !S_ISREG((*entry)->st_mode) && !S_ISLNK((*entry)->st_mode)) {
        return unexpected(std::string("it is not a regular file"));
    }
    return {};
}

bool own_thumbnail_file(const App& app, const std::string& id, const std::filesystem::path& path) {
    // Compared part by part: an id holding a "/" names no file of that folder.
    if (app.folders.data.empty() || path.parent_path() != app.folders.data / "thumbnails" ||
        path.filename() != id + ".png") {
        return false;
    }
    const auto file = own_regular_file(path);
    return file && *file == OwnFile::Present;
}

}  // namespace kestrova
