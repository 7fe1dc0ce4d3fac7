#pragma once
// Installing the update the last check found: the new executable is downloaded into a private
// temporary file, checked against the update key's minisign signature, written beside the
// running executable with its mode and renamed over it; the program then ends in its orderly
// way and starts the new file in its place. The executable is never touched before the
// signature holds, and nothing of a failed install is left behind.

#include <filesystem>
#include <string>

#include "system/result.h"
#include "updates/pending_update.h"

namespace kestrova {

struct App;

// The real path of the configured executable, when it is a regular file in a folder this user
// may write. Error: "the program at {} cannot be replaced by this user; update it with the
// package manager that installed it".
Result<std::filesystem::path, std::string> replaceable_executable(const App& app);

// The release a signature vouches for: its trusted comment is "kestrova " and the version.
// Error: why the comment names no release.
Result<std::string, std::string> signed_release_version(std::string_view trusted_comment);

// Downloads, verifies and puts `offer` in place of the executable; gives the path replaced.
// The answer's `version` is not signed: the release is taken only when its signed trusted
// comment names that very version and it is newer than the running one, so that an old
// signed release cannot be offered again as an update.
Result<std::filesystem::path, std::string> install_update(App& app, const UpdateOffer& offer);

}  // namespace kestrova
