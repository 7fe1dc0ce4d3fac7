#pragma once
// Which files the program may delete, upload, open or reveal for a record: only the captures
// and recordings it made or adopted itself. A record's path is only text in "captures.json",
// which anything can write; a path naming another file must never make the program act on it.

#include <filesystem>
#include <string>
#include <string_view>

#include "handle/app.h"
#include "system/result.h"

namespace kestrova {

// "capture-YYYYMMDD-HHMMSS-mmm.png", optionally with "-" and a number (once for a taken id,
// once more for a taken file name) before ".png".
bool is_capture_file_name(std::string_view name);

enum class OwnFile { Present, Missing };

// Present when `path` itself is a regular file (not a link to one) with no other name, named
// as a capture or a recording, or of a form the reconciliation adopts where it adopts it (a
// picture in a day folder of the data folder's "captures" that is itself a folder, a
// "video-*.mp4" in a folder it saved recordings in: recording_folders.h), so that the History
// it built can act on every record it added; Missing when such a name is free. Otherwise why
// the file is not the program's. The folder of a capture or a recording of the program's own
// names is not checked: captures saved into an earlier save folder remain the user's.
Result<OwnFile, std::string> own_capture_file(const App& app, const std::filesystem::path& path);

// Whether the name `path` may be removed for a record being deleted: the same names and places
// as own_capture_file, and there a regular file, a link (the link goes, never its target) or
// nothing. Otherwise why not.
Result<void, std::string> removable_capture_file(const App& app, const std::filesystem::path& path);

// Whether `path` is where the program keeps the thumbnail of `id` and holds a regular file.
bool own_thumbnail_file(const App& app, const std::string& id, const std::filesystem::path& path);

}  // namespace kestrova
