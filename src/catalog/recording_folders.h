#pragma once
// The folders the program itself saved or adopted recordings in, kept in the data folder's
// "recording-folders.json" (a JSON array of paths). A recording of a loose "video-*.mp4" name
// is the program's own only in one of them; the list is a file of its own, so that a catalog
// written by anything else cannot widen what the program acts on.

#include <filesystem>

#include "handle/app.h"

namespace kestrova {

// Adds `folder` to the list (nothing when it is there already); a failure is logged.
void remember_recording_folder(const App& app, const std::filesystem::path& folder);

// Whether `folder` is on the list, compared part by part after lexical normalisation.
bool known_recording_folder(const App& app, const std::filesystem::path& folder);

}  // namespace kestrova
