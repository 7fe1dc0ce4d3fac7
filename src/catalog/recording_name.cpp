#include "catalog/recording_name.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "catalog/catalog_file.h"
#include "save/save.h"
#include "system/ascii_digits.h"

namespace kestrova {
namespace {

std::set<std::string> catalog_ids(const App& app) {
    std::set<std::string> ids;
    for (const CaptureRecord& record : *read_catalog(app)) {
        ids.insert(record.id);
    }
    return ids;
}

// An empty file under a name that was free; EEXIST when it was taken.
std::error_code create_new_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        return {errno, std::generic_category()};
    }
    ::close(fd);
    return {};
}

}  // namespace

Result<RecordingName, AppError> create_recording_file(const App& app,
                                                      const std::filesystem::path& folder,
                                                      const std::string& stem,
                                                      const RecordingNaming& naming) {
    const std::set<std::string> taken_ids = catalog_ids(app);
    for (int attempt = 1; attempt <= kMaxSaveNameAttempts; ++attempt) {
        const std::string name = save_candidate_name(stem, attempt, "mp4");
        std::string id = name.substr(0, name.size() - std::string_view(".mp4").size());
        if (taken_ids.contains(id)) {
            continue;
        }
        const std::filesystem::path path = folder / name;
        std::error_code ignored;
        if (std::filesystem::exists(std::filesystem::symlink_status(path, ignored))) {
            continue;  // a file not indexed yet, a recording still finishing above all
        }
        auto taken = naming(path);
        RETURN_IF_ERROR(taken);
        if (!*taken) {
            continue;
        }
        if (const std::error_code error = create_new_file(path)) {
            if (error == std::errc::file_exists) {
                continue;
            }
            return unexpected(app_error_with_path(ErrorCode::FileWrite, path, error));
        }
        return RecordingName{std::move(id), path};
    }
    return unexpected(app_error_with_path(ErrorCode::NoFreeName, folder,
                                          fmt::format("no free name for {}", stem)));
}

bool is_recording_file_name(std::string_view name) {
    constexpr std::string_view kPrefix = "video-";
    constexpr std::string_view kExtension = ".mp4";
    if (!name.starts_with(kPrefix) || !name.ends_with(kExtension)) {
        return false;
    }
    std::string_view stem =
        name.substr(kPrefix.size(), name.size() - kPrefix.size() - kExtension.size());
    // 8 digits of the date, "-", 6 of the time.
    if (stem.size() < 15 || !all_ascii_digits(stem.substr(0, 8)) || stem[8] != '-' ||
        !all_ascii_digits(stem.substr(9, 6))) {
        return false;
    }
    const std::string_view suffix = stem.substr(15);
    return suffix.empty() || (suffix[0] == '-' && all_ascii_digits(suffix.substr(1)));
}

}  // namespace kestrova
