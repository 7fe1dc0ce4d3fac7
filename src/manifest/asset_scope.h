#pragma once
// The asset scope: which local files a page may load through the "asset" scheme. A file is
// served only when it is a regular file with no other name (a hard link's other name could be
// any file) and either its real path (symlinks resolved) lies, component by component, below
// the real path of one of the scope's roots, or it is a capture or recording History lists
// (wherever the user saved it).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folders.h"
#include "system/result.h"

namespace kestrova {

// The roots named by the scope entries ("$APPLOCALDATA/captures/**" → <data>/captures).
// Entries with an unknown variable, or a folder the system lacks, give no root.
std::vector<std::filesystem::path> asset_scope_roots(const std::vector<std::string>& scope,
                                                     const AppFolders& folders);

// "%2Fhome%2F…" → "/home/…"; nothing for a bad escape, a NUL or text that is not UTF-8.
std::optional<std::string> percent_decode(std::string_view text);

// Whether `path`, as requested, is the file of a History record and one of the program's own
// captures or recordings (listed_capture_file).
using ListedCapture = std::function<bool(const std::string& path)>;

// The real path of the requested file when the scope allows it, else the refusal's text.
// `listed` (may be empty) admits History's files outside the roots.
Result<std::filesystem::path, std::string> resolve_asset_path(
    const std::string& requested, const std::vector<std::filesystem::path>& roots,
    const ListedCapture& listed = {});

}  // namespace kestrova
