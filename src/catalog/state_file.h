#pragma once
// Whole-file reads and crash-safe whole-file writes of the catalog's own files.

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

// The file's bytes and metadata, or the system's error (no_such_file_or_directory when the
// file is missing).
Result<WholeFile, std::error_code> read_state_file(const std::filesystem::path& path);

// Creates the folder with its missing parents; new folders get mode 0700.
Result<void, std::string> create_state_folders(const std::filesystem::path& folder);

// Replaces the file with `bytes` through a temporary file in the same folder (mode 0600),
// flushed to disk and renamed over the target. Errors are the system's texts.
Result<void, std::string> write_state_file(const std::filesystem::path& path,
                                           std::string_view bytes);

}  // namespace kestrova
