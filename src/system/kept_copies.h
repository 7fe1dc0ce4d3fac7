#pragma once
// Copies of state files that could not be read, kept beside them before anything replaces
// them: "<file>.unreadable-<time>", and "-2", "-3" … after it when that name already holds
// other bytes. A kept copy is never replaced by another.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "system/local_time.h"
#include "system/result.h"

namespace kestrova {

struct KeptCopy {
    std::filesystem::path path;
    bool made = false;  // false: a copy of the same bytes was there already, under `path`
};

// Keeps `bytes` (what was read of `path`) stamped with `stamp`. Error: the write's text.
Result<KeptCopy, std::string> keep_unreadable_bytes(const std::filesystem::path& path,
                                                    std::string_view bytes, SystemTime stamp);

// The same for what cannot be read at all (too large, a FIFO, a folder, no permission): the
// entry at `path` itself (a link stays a link) is renamed to the copy's name, in one step, so
// nothing of it is lost or followed, and `path` is free for a new file.
Result<std::filesystem::path, std::string> move_unreadable_file_aside(
    const std::filesystem::path& path, SystemTime stamp);

}  // namespace kestrova
