#pragma once
// The marker "recording-in-progress.txt" in the app local data folder names every recording of
// this run whose file may be unfinished, one path a line (UTF-8; a single path carries no line
// end). A path goes in before its file is created and comes out only once the file has been
// finished and indexed, or removed: whenever the program dies, each file it leaves either is a
// finished MP4 or is named by the marker. A file that cannot be removed keeps its line, so that
// the next start tries again. Without a data folder nothing is written, read or removed.

#include <filesystem>
#include <vector>

#include "errors/app_error.h"
#include "system/result.h"

namespace kestrova {

struct App;

// Adds the path's line, before its file is created: true once it is in, false when the marker
// names the path already (a recording still finishing under that name), leaving it unchanged.
// The error: "file-write" with the marker when it cannot be written; nothing would then clean
// the file up after a crash, so the recording must not start.
Result<bool, AppError> mark_recording_in_progress(const App& app,
                                                  const std::filesystem::path& recording);
// Takes one line naming the path out; the marker goes when it names nothing more. A marker
// that cannot be written is logged and keeps the line: the next start resolves it.
void unmark_recording(const App& app, const std::filesystem::path& recording);
// The paths the marker names now, in the order they went in.
std::vector<std::filesystem::path> recordings_in_progress(const App& app);

// Once, at start-up, before anything records. Each file the marker names is deleted only when
// it is a recording of this program (a regular file named like one, directly in the save folder
// as the settings give it now, not a link) that is not a finished MP4; anything else is left
// alone with an INFO line. The lines of recordings that could not be removed stay (with an ERROR
// line each); the marker goes when no such line is left.
void remove_cut_off_recording(App& app);

}  // namespace kestrova
