#pragma once
// The marker "recording-in-progress.txt" in the app local data folder names every recording of
// this run whose file may be unfinished, one path a line (UTF-8; a single path carries no line
// end). A path goes in before its file is created and comes out only once the file has been
// finished and indexed, or removed: whenever the program dies, each file it leaves either is a
// finished MP4 or is named by the marker. Without a data folder nothing is written, read or
// removed. Errors of the marker's own file are ignored.

#include <filesystem>
#include <vector>

namespace kestrova {

struct App;

void mark_recording_in_progress(const App& app, const std::filesystem::path& recording);
// Takes the path out; the marker goes when it names nothing more.
void unmark_recording(const App& app, const std::filesystem::path& recording);
// The paths the marker names now, in the order they went in.
std::vector<std::filesystem::path> recordings_in_progress(const App& app);

// Once, at start-up, before anything records. Each file the marker names is deleted only when
// it is a recording of this program (a regular file named like one, directly in the save folder
// as the settings give it now, not a link) that is not a finished MP4; anything else is left
// alone with an INFO line. The marker goes in every case.
void remove_cut_off_recording(App& app);

}  // namespace kestrova
