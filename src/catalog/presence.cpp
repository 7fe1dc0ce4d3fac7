/*
 * Judges a record's file by stat on its path and, if nothing is found there, on its folder, and
 * its cloud copy by comparing the expiry with a given time.
 */
#include "catalog/presence.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

namespace kestrova {

LocalFileState local_file_state(const std::string& file_path) {
    struct stat info {};
    if (::stat(file_path.c_str(), &info) == 0) {
        return S_ISREG(info.st_mode) ? LocalFileState::Present : LocalFileState::Gone;
    }
    if (errno != ENOENT) {
        return LocalFileState::Unknown;
    }
    // ENOENT also comes when a parent folder is missing, so the folder is asked separately; a bare
    // file name has no parent and stays Unknown.
    const std::filesystem::path folder = std::filesystem::path(file_path).parent_path();
    struct stat folder_info {};
    if (!folder.empty() && ::stat(folder.c_str(), &folder_info) == 0 &&
        S_ISDIR(folder_info.st_mode)) {
        return LocalFileState::Gone;
    }
    return LocalFileState::Unknown;
}

bool cloud_copy_live(const CloudCopy& copy, SystemTime now) {
    if (!copy.expires_at) {
        return true;
    }
    const std::optional<SystemTime> expiry = parse_rfc3339(*copy.expires_at);
    return !expiry || *expiry > now;
}

}  // namespace kestrova
