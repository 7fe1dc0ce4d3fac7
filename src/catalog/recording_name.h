#pragma once
// The names of recordings: "video-%Y%m%d-%H%M%S.mp4" in the save folder, or, when that stamp is
// taken (a file of that name, or a catalog record of that id: a daylight-saving change repeats
// an hour of stamps), the same stem with "-2", "-3" … A recording never replaces a file.
//
// A recording is written under a temporary name beside its final one, ".<final name>.part"
// (hidden, and never adopted as a recording), and takes its final name only once its file is
// complete on the disk: no unfinished file ever carries a recording's name.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "errors/app_error.h"
#include "system/result.h"

namespace kestrova {

struct App;

struct RecordingName {
    std::string capture_id;           // the final file's stem, also the catalog id
    std::filesystem::path path;       // the final name
    std::filesystem::path temporary;  // the name it is written under
};

// Told a free-looking temporary name just before a file is created under it: true to take it,
// false when it is taken after all (a recording still finishing under it), or the error that
// ends the search.
using RecordingNaming = std::function<Result<bool, AppError>(const std::filesystem::path&)>;

// Creates the temporary file of the first free name for `stem` in `folder`, empty and
// create-new, for the encoder to write into. A name is free when no catalog record has its id,
// nothing lies at its path or its temporary path and `naming` takes the temporary path. Errors:
// `naming`'s, "no-free-name" with the folder past "-9999", "file-write" with the file when it
// cannot be created.
Result<RecordingName, AppError> create_recording_file(const App& app,
                                                      const std::filesystem::path& folder,
                                                      const std::string& stem,
                                                      const RecordingNaming& naming);

// "video-", 8 digits, "-", 6 digits, optionally "-" and a number, then ".mp4".
bool is_recording_file_name(std::string_view name);

// ".", a recording's file name, ".part".
bool is_recording_temporary_name(std::string_view name);

// The temporary path of the recording whose final path is `path`.
std::filesystem::path recording_temporary_path(const std::filesystem::path& path);

// Gives the completed file at `temporary` its final name `path`, which must still be free
// (nothing is replaced), once its bytes are on the disk: the file is flushed first, its folder
// after. The error: the system's (file_exists when something took the name meanwhile).
Result<void, std::error_code> place_finished_recording(const std::filesystem::path& temporary,
                                                       const std::filesystem::path& path);

}  // namespace kestrova
