#pragma once
// Files that hold secrets or identities: written whole through a temporary file in the same
// folder (flushed, then renamed over the old one) with mode 0600, in folders made 0700.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "system/result.h"

namespace kestrova {

// Creates the folder and its missing parents; the folders made here get mode 0700.
Result<void, std::string> create_private_folders(const std::filesystem::path& folder);

// Replaces the file with `bytes`; the folder must exist. Errors are the system's texts.
Result<void, std::string> write_private_file(const std::filesystem::path& path,
                                             std::string_view bytes);

// The whole file, or the system's error (ENOENT for a missing file).
Result<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

}  // namespace kestrova
