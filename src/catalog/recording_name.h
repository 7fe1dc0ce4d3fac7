#pragma once
// The names of recordings: "video-%Y%m%d-%H%M%S.mp4" in the save folder, or, when that stamp is
// taken (a file of that name, or a catalog record of that id: a daylight-saving change repeats
// an hour of stamps), the same stem with "-2", "-3" … A recording never replaces a file.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "errors/app_error.h"
#include "system/result.h"

namespace kestrova {

struct App;

struct RecordingName {
    std::string capture_id;  // the file's stem, also the catalog id
    std::filesystem::path path;
};

// Told a free-looking name just before a file is created under it: true to take it, false when
// it is taken after all (a recording still finishing under it), or the error that ends the
// search.
using RecordingNaming = std::function<Result<bool, AppError>(const std::filesystem::path&)>;

// Creates the first free name for `stem` in `folder` as an empty file, create-new, for the
// encoder to write into. A name is free when no catalog record has its id, nothing lies at its
// path and `naming` takes it. Errors: `naming`'s, "no-free-name" with the folder past "-9999",
// "file-write" with the file when it cannot be created.
Result<RecordingName, AppError> create_recording_file(const App& app,
                                                      const std::filesystem::path& folder,
                                                      const std::string& stem,
                                                      const RecordingNaming& naming);

// "video-", 8 digits, "-", 6 digits, optionally "-" and a number, then ".mp4".
bool is_recording_file_name(std::string_view name);

}  // namespace kestrova
