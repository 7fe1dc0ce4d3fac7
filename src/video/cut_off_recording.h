#pragma once
// The marker "recording-in-progress.txt" in the app local data folder: it holds the path of the
// running recording (UTF-8, no line end) from its start until its finishing begins, so that a
// marker found at start-up tells of a recording the previous run never finished. Without a data
// folder nothing is written, read or removed. Errors of the marker's own file are ignored.

#include <filesystem>

namespace kestrova {

struct App;

void write_recording_marker(const App& app, const std::filesystem::path& recording);
void remove_recording_marker(const App& app);

// Once, at start-up, before anything records. The file the marker names is deleted only when
// it is a recording of this program (a regular file named like one, directly in the save folder
// as the settings give it now, not a link) that is not a finished MP4; anything else is left
// alone with an INFO line. The marker goes in every case.
void remove_cut_off_recording(App& app);

}  // namespace kestrova
