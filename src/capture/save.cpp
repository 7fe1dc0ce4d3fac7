/*
 * Turns a captured frame into a PNG file in the user's save folder and returns the path of that
 * file as display text. The App overload loads the settings and hands over to the other one, which
 * resolves and creates the folder, encodes the picture in memory, and only then looks for a free
 * file name. Each name is claimed by creating the file exclusively, so an existing file is not
 * overwritten. Failures come back as an AppError, and no state is kept between calls.
 */
#include "capture/save.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "app/app.h"
#include "settings/settings_file.h"
#include "system/log.h"

namespace kestrova {
namespace {

std::error_code last_error() {
    return {errno, std::generic_category()};
}

// The result is a view into `text`, so the caller's string must outlive it. For " \t/tmp/x\n" the
// first kept index is 2 and the last 7, giving 7 - 2 + 1 = 6 characters; blanks inside the text
// stay.
std::string_view trim_blanks(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Writes all of `bytes` to `fd`, going on after short writes and interruptions.
std::error_code write_all(int fd, const std::vector<uint8_t>& bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return last_error();
        }
        written += static_cast<size_t>(n);
    }
    return {};
}

}  // namespace

// A configured folder is used as written, with nothing appended, and a relative one depends on the
// working directory. Unset and blank-only settings both fall through to the Pictures folder, which
// is needed only then.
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

CompressionChoice compression_for(PngCompression setting) {
    switch (setting) {
        case PngCompression::Fast:
            return CompressionChoice::Fast;
        case PngCompression::Maximum:
            return CompressionChoice::Best;
        case PngCompression::Balanced:
            break;
    }
    // Balanced arrives here, as would a value outside the enumerators.
    return CompressionChoice::Default;
}

// Attempts count from 1: stem "shot" gives "shot.png", then "shot-2.png"; there is no
// "shot-1.png".
std::string save_candidate_name(const std::string& stem, int attempt) {
    return attempt == 1 ? fmt::format("{}.png", stem) : fmt::format("{}-{}.png", stem, attempt);
}

Result<std::string, AppError> write_capture_file(const AppFolders& folders,
                                                 const CaptureSettings& settings,
                                                 const std::string& stem,
                                                 const CapturedFrame& frame) {
    namespace fs = std::filesystem;
    auto folder = resolve_save_directory(folders, settings);
    if (!folder) {
        return unexpected(std::move(folder).error());
    }
    log_info("[save] target dir = {}", path_display(*folder));
    std::error_code error;
    fs::create_directories(*folder, error);
    if (error) {
        return unexpected(app_error_with_path(ErrorCode::FolderCreate, *folder, error));
    }
    log_info("[save] create dir ok");

    // Encoding before any file is opened means a failed encode leaves no empty picture behind.
    auto png = encode_png(frame, compression_for(settings.png_compression));
    if (!png) {
        return unexpected(app_error_from(ErrorCode::PngEncode, format_capture_error(png.error())));
    }

    std::optional<fs::path> file;
    for (int attempt = 1; attempt <= kMaxSaveNameAttempts && !file; ++attempt) {
        const fs::path candidate = *folder / save_candidate_name(stem, attempt);
        // O_EXCL makes the check for an existing name and the creation one atomic step, so two
        // saves cannot both get the same name.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;  // taken (by a file, a folder or a racing save): try the next name
            }
            return unexpected(app_error_with_path(ErrorCode::FileWrite, candidate, last_error()));
        }
        error = write_all(fd, *png);
        // Closing can report a write failure too, so it counts as one, but an earlier error from
        // write_all is kept because it came first.
        if (::close(fd) != 0 && !error) {
            error = last_error();
        }
        if (error) {
            // A truncated picture under a capture's name would pass for a real one.
            ::unlink(candidate.c_str());
            return unexpected(app_error_with_path(ErrorCode::FileWrite, candidate, error));
        }
        file = candidate;
    }
    // Reached without a file only when every attempt found its name taken; other failures have
    // returned from inside the loop.
    if (!file) {
        return unexpected(app_error_with_path(ErrorCode::NoFreeName, *folder,
                                              fmt::format("no free name for {}", stem)));
    }
    log_info("[save] target file = {}", path_display(*file));
    log_info("[save] write ok");
    // A failed status query also yields false here, so it is reported as a missing file.
    const bool exists = fs::exists(*file, error);
    log_info("[save] exists = {}", exists ? "true" : "false");
    if (!exists) {
        return unexpected(app_error_with_path(ErrorCode::FileMissing, *file,
                                              "the file was not there after writing it"));
    }
    return path_display(*file);
}

Result<std::string, AppError> write_capture_file(App& app, const std::string& stem,
                                                 const CapturedFrame& frame) {
    auto settings = load_settings(app);
    if (!settings) {
        return unexpected(std::move(settings).error());
    }
    return write_capture_file(app.folders, *settings, stem, frame);
}

}  // namespace kestrova
