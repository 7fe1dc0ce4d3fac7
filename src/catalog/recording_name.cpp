/*
 * Finds a free name for a new recording, recognises such names again, and gives the finished file
 * its final name. A recording passes through in two steps: create_recording_file makes an empty
 * hidden file, and once that has been filled, place_finished_recording flushes it and renames it.
 * Nothing is held in memory between the two, since the file on disk is itself the claim on the
 * name. Every check that a name is free can be outdated a moment later, so the creation refuses an
 * existing file by itself.
 */
#include "catalog/recording_name.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdio.h>  // renameat2

#include <cerrno>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "catalog/catalog_file.h"
#include "save/save.h"
#include "system/ascii_digits.h"

namespace kestrova {
namespace {

// The builder and the recogniser of temporary names share these two, so a change here also stops
// files left under the old form from being recognised.
constexpr std::string_view kTemporaryPrefix = ".";
constexpr std::string_view kTemporarySuffix = ".part";

// Collected once per search, so that each attempt is a lookup and not another read of the catalog.
std::set<std::string> catalog_ids(const App& app) {
    std::set<std::string> ids;
    for (const CaptureRecord& record : *read_catalog(app)) {
        ids.insert(record.id);
    }
    return ids;
}

std::error_code last_error() {
    return {errno, std::generic_category()};
}

// An empty file under a name that was free; EEXIST when it was taken.
std::error_code create_new_file(const std::filesystem::path& path) {
    // O_EXCL makes the check and the creation one step, so two processes can never both get the
    // same name.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        return last_error();
    }
    ::close(fd);
    return {};
}

// A read-only descriptor is enough, as fsync writes out the file's data whoever wrote it. `flags`
// narrows what may be opened: no link for a recording, only a directory for its folder.
std::error_code flush(const std::filesystem::path& path, int flags) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
    if (fd < 0) {
        return last_error();
    }
    // errno is read before the close, which could overwrite it.
    const std::error_code error = ::fsync(fd) == 0 ? std::error_code{} : last_error();
    ::close(fd);
    return error;
}

// The link itself is looked at, not its target, so a dangling link counts as taken.
bool is_free(const std::filesystem::path& path) {
    std::error_code ignored;
    return !std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

}  // namespace

Result<RecordingName, AppError> create_recording_file(const App& app,
                                                      const std::filesystem::path& folder,
                                                      const std::string& stem,
                                                      const RecordingNaming& naming) {
    const std::set<std::string> taken_ids = catalog_ids(app);
    // With "video-20240105-101530" in the catalog and a file of the same stem with "-2" in the
    // folder, the third attempt gives "video-20240105-101530-3".
    for (int attempt = 1; attempt <= kMaxSaveNameAttempts; ++attempt) {
        const std::string name = save_candidate_name(stem, attempt, "mp4");
        std::string id = name.substr(0, name.size() - std::string_view(".mp4").size());
        // A record keeps its id even when its file is gone, so the folder alone cannot tell
        // whether a name is free.
        if (taken_ids.contains(id)) {
            continue;
        }
        const std::filesystem::path path = folder / name;
        const std::filesystem::path temporary = recording_temporary_path(path);
        // A file not indexed yet, a recording still finishing above all.
        if (!is_free(path) || !is_free(temporary)) {
            continue;
        }
        // Asked before anything is created, so a refusal or an error leaves no file behind.
        auto taken = naming(temporary);
        RETURN_IF_ERROR(taken);
        if (!*taken) {
            continue;
        }
        if (const std::error_code error = create_new_file(temporary)) {
            // Something took the name since the check above. `naming` is then asked about the next
            // name, so its earlier yes does not mean that a file was made.
            if (error == std::errc::file_exists) {
                continue;
            }
            return unexpected(app_error_with_path(ErrorCode::FileWrite, temporary, error));
        }
        return RecordingName{std::move(id), path, temporary};
    }
    return unexpected(app_error_with_path(ErrorCode::NoFreeName, folder,
                                          fmt::format("no free name for {}", stem)));
}

// Only the shape is checked, not the calendar: "video-99999999-999999.mp4" passes.
bool is_recording_file_name(std::string_view name) {
    constexpr std::string_view kPrefix = "video-";
    constexpr std::string_view kExtension = ".mp4";
    if (!name.starts_with(kPrefix) || !name.ends_with(kExtension)) {
        return false;
    }
    // The subtraction cannot wrap: the prefix ends in "-" and the extension starts with ".", so
    // they never overlap.
    std::string_view stem =
        name.substr(kPrefix.size(), name.size() - kPrefix.size() - kExtension.size());
    // 8 digits of the date, "-", 6 of the time.
    if (stem.size() < 15 || !all_ascii_digits(stem.substr(0, 8)) || stem[8] != '-' ||
        !all_ascii_digits(stem.substr(9, 6))) {
        return false;
    }
    const std::string_view suffix = stem.substr(15);
    return suffix.empty() || (suffix[0] == '-' && all_ascii_digits(suffix.substr(1)));
}

bool is_recording_temporary_name(std::string_view name) {
    return name.starts_with(kTemporaryPrefix) && name.ends_with(kTemporarySuffix) &&
           is_recording_file_name(
               name.substr(kTemporaryPrefix.size(),
                           name.size() - kTemporaryPrefix.size() - kTemporarySuffix.size()));
}

// Staying in the same folder keeps the later rename within one file system: "a/video-1.mp4" gives
// "a/.video-1.mp4.part".
std::filesystem::path recording_temporary_path(const std::filesystem::path& path) {
    return path.parent_path() / (std::string(kTemporaryPrefix) + path.filename().string() +
                                 std::string(kTemporarySuffix));
}

Result<void, std::error_code> place_finished_recording(const std::filesystem::path& temporary,
                                                       const std::filesystem::path& path) {
    // Renaming first could leave the final name on a file without its content after a power loss.
    if (const std::error_code error = flush(temporary, O_NOFOLLOW)) {
        return unexpected(error);
    }
    // EINVAL and ENOSYS mean that the flag or the call is not supported; any other error, a taken
    // name included, ends here with the file still under its temporary name.
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL && errno != ENOSYS) {
            return unexpected(last_error());
        }
        // A file system without the no-replace rename: a hard link is made only where the name
        // is free, too.
        if (::link(temporary.c_str(), path.c_str()) == 0) {
            ::unlink(temporary.c_str());
        } else {
            // Nor links (FAT on a memory stick, say): the name is looked at, then taken.
            const bool without_links = errno == EPERM || errno == EOPNOTSUPP;
            if (without_links && !is_free(path)) {
                return unexpected(std::make_error_code(std::errc::file_exists));
            }
            // When links are supported, errno still holds the failed link's error, as neither
            // is_free nor rename has run since.
            if (!without_links || ::rename(temporary.c_str(), path.c_str()) != 0) {
                return unexpected(last_error());
            }
        }
    }
    // The rename itself is on the disk only once the folder is.
    (void)flush(path.parent_path(), O_DIRECTORY);
    // The folder's flush does not count towards the result, because the file already carries its
    // final name.
    return {};
}

}  // namespace kestrova
