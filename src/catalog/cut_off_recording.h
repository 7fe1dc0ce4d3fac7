#pragma once
// The marker "recording-in-progress.txt" in the app local data folder names every recording of
// this run whose file may be unfinished, by the full path of the temporary file it is written
// under (recording_name.h), one path a line (UTF-8; a single path carries no line end). A path
// goes in before its file is created and comes out only once the file has been finished,
// renamed and indexed, or removed: whenever the program dies, each file it leaves either is a
// finished MP4 under a recording's name or is named by the marker. A file that cannot be
// removed, or not reached now, keeps its line, so that the next start tries again; a marker that
// cannot be read is moved aside, never written over. Without a data folder nothing is written,
// read or removed.

#include <filesystem>
#include <vector>

#include "errors/app_error.h"
#include "system/result.h"

namespace kestrova {

struct App;

// Adds the path's line, before its file is created: true once it is in, false when the marker
// names the path already (a recording still finishing under that name), leaving it unchanged.
// The error: "file-write" with the marker when it cannot be written, or with the path when it
// cannot be written as one line; nothing would then clean the file up after a crash, so the
// recording must not start.
Result<bool, AppError> mark_recording_in_progress(const App& app,
                                                  const std::filesystem::path& recording);
// Takes one line naming the path out; the marker goes when it names nothing more. A marker
// that cannot be written is logged and keeps the line: the next start resolves it.
void unmark_recording(const App& app, const std::filesystem::path& recording);
// The paths the marker names now, in the order they went in.
std::vector<std::filesystem::path> recordings_in_progress(const App& app);

// Once, at start-up, before anything records, whatever the settings say now. Each file the
// marker names is deleted only when it is a regular file (not a link) with a recording's
// temporary name, or with a recording's name and not a finished MP4; anything else is left alone
// with an INFO line. The lines of files that could not be removed, or whose folder is not there
// now, stay (with a line each); the marker goes when no such line is left.
void remove_cut_off_recording(const App& app);

}  // namespace kestrova
