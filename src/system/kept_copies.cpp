#include "system/kept_copies.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <functional>
#include <system_error>

#include <fmt/format.h>

#include "errors/app_error.h"
#include "system/private_files.h"

namespace kestrova {
namespace {

// Enough for every unreadable version one stamp could meet.
constexpr int kMaxCopyNames = 1000;

enum class Placed { Done, AlreadyThere, Taken };

struct PlacedAt {
    Placed outcome;
    std::filesystem::path path;
};

// Offers each name beside `path` in turn to `place` until one takes the copy or holds it
// already.
Result<PlacedAt, std::string> first_name_that_takes(
    const std::filesystem::path& path, SystemTime stamp,
    const std::function<Result<Placed, std::error_code>(const std::filesystem::path&)>& place) {
    std::filesystem::path base = path;
    base += ".unreadable-" + format_local_time("%Y%m%d-%H%M%S-%3f", stamp);
    for (int attempt = 1; attempt <= kMaxCopyNames; ++attempt) {
        std::filesystem::path aside = base;
        if (attempt > 1) {
            aside += fmt::format("-{}", attempt);
        }
        auto placed = place(aside);
        if (!placed) {
            return unexpected(io_error_text(placed.error()));
        }
        if (*placed != Placed::Taken) {
            return PlacedAt{*placed, aside};
        }
    }
    return unexpected(fmt::format("no free name for a copy beside {}", path_display(base)));
}

}  // namespace

Result<KeptCopy, std::string> keep_unreadable_bytes(const std::filesystem::path& path,
                                                    std::string_view bytes, SystemTime stamp) {
    auto placed = first_name_that_takes(
        path, stamp,
        [bytes](const std::filesystem::path& aside) -> Result<Placed, std::error_code> {
            const auto written =
                write_file(aside, bytes, WriteOptions{.placement = Placement::CreateNew});
            if (written) {
                return Placed::Done;
            }
            if (written.error() != std::errc::file_exists) {
                return unexpected(written.error());
            }
            // A file larger than these bytes differs from them, so the read need not take more.
            const auto kept = read_whole_file(aside, bytes.size() + 1);
            return kept && *kept == bytes ? Placed::AlreadyThere : Placed::Taken;
        });
    RETURN_IF_ERROR(placed);
    return KeptCopy{std::move(placed->path), placed->outcome != Placed::AlreadyThere};
}

Result<std::filesystem::path, std::string> move_unreadable_file_aside(
    const std::filesystem::path& path, SystemTime stamp) {
    auto placed = first_name_that_takes(
        path, stamp,
        [&path](const std::filesystem::path& aside) -> Result<Placed, std::error_code> {
            if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) ==
                0) {
                return Placed::Done;
            }
            if (errno == EEXIST) {
                return Placed::Taken;
            }
            return unexpected(std::error_code(errno, std::system_category()));
        });
    RETURN_IF_ERROR(placed);
    return std::move(placed->path);
}

}  // namespace kestrova
