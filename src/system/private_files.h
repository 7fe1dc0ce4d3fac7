#pragma once
// The program's own files (settings, catalog, thumbnails, keys, account): read whole, and
// written whole through a temporary file in the same folder (mode 0600, flushed, then renamed
// over the old one), so a crash leaves either the old or the new file, never a torn one.

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "system/result.h"

namespace kestrova {

struct WholeFile {
    std::string bytes;
    struct stat info {};
};

// Creates the folder and its missing parents; the folders made here get mode 0700.
Result<void, std::string> create_private_folders(const std::filesystem::path& folder);

// Replaces the file with `bytes`; the folder must exist. Errors are the system's texts.
Result<void, std::string> write_private_file(const std::filesystem::path& path,
                                             std::string_view bytes);

// The file's bytes and metadata, or the system's error (no_such_file_or_directory for a
// missing file, is_a_directory for a folder).
Result<WholeFile, std::error_code> read_file_with_info(const std::filesystem::path& path);

// The file's bytes, or the system's error as read_file_with_info gives it.
Result<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

}  // namespace kestrova
