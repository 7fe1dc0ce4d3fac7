/*
 * Turns a captured frame into a PNG under a free name in the save folder and returns that path as
 * display text. The order matters: the folder is chosen and created first, the picture is encoded,
 * its bytes are staged under a temporary name in that same folder, and only then is a final name
 * claimed. A step that fails returns an AppError at once, so the later steps can rely on the
 * earlier ones.
 */
#include "save/save.h"

#include <system_error>

#include <fmt/format.h>

#include "handle/app.h"
#include "settings/settings_file.h"
#include "system/log.h"
#include "system/private_files.h"

namespace kestrova {
namespace {

// The result is a view into `text`, so it must not outlive those characters; text of blanks alone
// gives an empty view.
std::string_view trim_blanks(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    // A non-blank exists here, so the second search cannot fail: for " a b " first is 1, last is 3
    // and the length is 3, keeping the inner blank.
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace

// A folder setting that is absent, empty or all blanks counts as unset and falls through to the
// Pictures folder, which is needed only in that case.
Result<std::filesystem::path, AppError> resolve_save_directory(const AppFolders& folders,
                                                               const CaptureSettings& settings) {
    if (settings.save_directory) {
        const std::string_view trimmed = trim_blanks(*settings.save_directory);
        if (!trimmed.empty()) {
            return std::filesystem::path(std::string(trimmed));
        }
    }
    if (!folders.pictures) {
        return unexpected(app_error_from(ErrorCode::PicturesFolder,
                                         "the Pictures folder could not be determined"));
    }
    return *folders.pictures / "Kestrova";
}

Result<void, AppError> create_save_folder(const std::filesystem::path& folder) {
    // Checked before anything is created, so a refused path leaves no new folder behind.
    if (auto refused = unrecordable_path(folder)) {
        return unexpected(std::move(*refused));
    }
    std::error_code error;
    // Creates missing parents too; a folder that already exists is no error.
    std::filesystem::create_directories(folder, error);
    if (error) {
        return unexpected(app_error_with_path(ErrorCode::FolderCreate, folder, error));
    }
    return {};
}

CompressionChoice compression_for(PngCompression setting) {
    switch (setting) {
        case PngCompression::Fast:
            return CompressionChoice::Fast;
        case PngCompression::Maximum:
            return CompressionChoice::Best;
        case PngCompression::Balanced:
            break;
    }
    // Reached by Balanced, and by any value outside the enumerators.
    return CompressionChoice::Default;
}

// Attempt 1 has no number: stem "shot" with "png" gives shot.png, then shot-2.png; there is no
// shot-1.png.
std::string save_candidate_name(const std::string& stem, int attempt, std::string_view extension) {
    return attempt == 1 ? fmt::format("{}.{}", stem, extension)
                        : fmt::format("{}-{}.{}", stem, attempt, extension);
}

Result<std::string, AppError> write_capture_file(const AppFolders& folders,
                                                 const CaptureSettings& settings,
                                                 const std::string& stem,
                                                 const CapturedFrame& frame) {
    namespace fs = std::filesystem;
    auto folder = resolve_save_directory(folders, settings);
    RETURN_IF_ERROR(folder);
    log_info("[save] target dir = {}", path_display(*folder));
    RETURN_IF_ERROR(create_save_folder(*folder));
    log_info("[save] create dir ok");

    auto png = encode_png(frame, compression_for(settings.png_compression));
    if (!png) {
        return unexpected(app_error_from(ErrorCode::PngEncode, format_capture_error(png.error())));
    }

    // Written and flushed once under a temporary name, then moved to the first free name; the
    // picture is never seen under its name before it is whole.
    auto staged = StagedFile::create(
        *folder, std::string_view(reinterpret_cast<const char*>(png->data()), png->size()),
        WriteOptions{.mode = 0666, .placement = Placement::CreateNew});
    if (!staged) {
        // No name has been tried yet, so the error shows the first candidate.
        return unexpected(app_error_with_path(
            ErrorCode::FileWrite, *folder / save_candidate_name(stem, 1), staged.error()));
    }
    std::optional<fs::path> file;
    for (int attempt = 1; attempt <= kMaxSaveNameAttempts && !file; ++attempt) {
        const fs::path candidate = *folder / save_candidate_name(stem, attempt);
        if (auto placed = staged->place(candidate); !placed) {
            if (placed.error() == std::errc::file_exists) {
                continue;  // taken (by a file, a folder or a racing save): try the next name
            }
            // Only a taken name moves on to the next number; any other failure ends the save.
            return unexpected(app_error_with_path(ErrorCode::FileWrite, candidate, placed.error()));
        }
        file = candidate;
    }
    if (!file) {
        return unexpected(app_error_with_path(ErrorCode::NoFreeName, *folder,
                                              fmt::format("no free name for {}", stem)));
    }
    log_info("[save] target file = {}", path_display(*file));
    log_info("[save] write ok");
    std::error_code error;
    // A failed query also yields false, so it is reported as a missing file too.
    const bool exists = fs::exists(*file, error);
    log_info("[save] exists = {}", exists ? "true" : "false");
    if (!exists) {
        return unexpected(app_error_with_path(ErrorCode::FileMissing, *file,
                                              "the file was not there after writing it"));
    }
    return path_display(*file);
}

// Settings that fail to load end the save before any folder is created.
Result<std::string, AppError> write_capture_file(App& app, const std::string& stem,
                                                 const CapturedFrame& frame) {
    auto settings = load_settings(app);
    RETURN_IF_ERROR(settings);
    return write_capture_file(app.folders, *settings, stem, frame);
}

}  // namespace kestrova
