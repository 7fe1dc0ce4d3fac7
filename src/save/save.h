#pragma once
// The save folder and the files written into it under names that never replace a file.

#include <filesystem>
#include <string>
#include <string_view>

#include "errors/app_error.h"
#include "platform/folders.h"
#include "png/png.h"
#include "screen/screen_types.h"
#include "settings/settings.h"
#include "system/result.h"

namespace kestrova {

inline constexpr int kMaxSaveNameAttempts = 9999;

// The trimmed `saveDirectory` when it holds more than blanks, else "Kestrova" in the Pictures
// folder ("pictures-folder" when that is unknown). Touches no disk and keeps the text as given.
Result<std::filesystem::path, AppError> resolve_save_directory(const AppFolders& folders,
                                                               const CaptureSettings& settings);

// Creates the save folder with its parents: "file-write" for a path no record could lead back to
// (not valid UTF-8), "folder-create" with the folder when it cannot be made.
Result<void, AppError> create_save_folder(const std::filesystem::path& folder);

// "fast" → Fast, "balanced" → Default, "maximum" → Best.
CompressionChoice compression_for(PngCompression setting);

// The name of attempt `n` (1-based) for `stem`: "S.png", then "S-2.png" … "S-9999.png" (or
// with another extension).
std::string save_candidate_name(const std::string& stem, int attempt,
                                std::string_view extension = "png");

// Encodes `frame` at the settings' compression and writes it into the save folder (created
// with its parents) under the first free candidate name, opened create-new so that nothing is
// ever replaced; a write that fails part-way removes its file. Answers the new file's path
// as text. Errors: "folder-create", "png-encode", "file-write", "no-free-name",
// "file-missing". Logs "[save] …" progress lines.
Result<std::string, AppError> write_capture_file(const AppFolders& folders,
                                                 const CaptureSettings& settings,
                                                 const std::string& stem,
                                                 const CapturedFrame& frame);

struct App;

// The same with the settings loaded from the file at this moment (their error passes
// through), so a changed folder or compression applies from the next save on.
Result<std::string, AppError> write_capture_file(App& app, const std::string& stem,
                                                 const CapturedFrame& frame);

}  // namespace kestrova
