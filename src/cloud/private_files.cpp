/*
 * Creates folders and files that only their owner can access, and reads files whole. A write goes
 * to a temporary file beside the target, which is renamed over it once complete, so a reader finds
 * either the old content or the new. Failures while writing remove the temporary file and leave
 * the target untouched. Interrupted reads and writes are resumed.
 */
#include "cloud/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <vector>

#include "errors/app_error.h"

namespace kestrova {
namespace {

// Call it right after the failing call, before another one can overwrite errno.
std::error_code last_error() {
    return std::error_code(errno, std::generic_category());
}

}  // namespace

Result<void, std::string> create_private_folders(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> missing;
    // The missing levels are noted before creation, because afterwards new and old folders look
    // alike. If /a exists and /a/b/c is wanted, c and b are listed and restricted, while /a keeps
    // its mode.
    for (auto at = folder; !at.empty() && !std::filesystem::exists(at); at = at.parent_path()) {
        missing.push_back(at);
        // The root is its own parent, so without this test the walk would never end there.
        if (at == at.parent_path()) {
            break;
        }
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        return unexpected(io_error_text(error));
    }
    for (const auto& made : missing) {
        ::chmod(made.c_str(), 0700);
    }
    return {};
}

Result<void, std::string> write_private_file(const std::filesystem::path& path,
                                             std::string_view bytes) {
    std::string temp = path.string() + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        return unexpected(io_error_text(last_error()));
    }
    // Takes the error as an argument so that errno is captured before close and unlink can change
    // it. Use it only while `fd` is open.
    auto fail = [&](std::error_code error) -> Result<void, std::string> {
        ::close(fd);
        ::unlink(temp.c_str());
        return unexpected(io_error_text(error));
    };
    if (::fchmod(fd, 0600) != 0) {
        return fail(last_error());
    }
    size_t written = 0;
    // A write may accept only part of the data, so each round continues after the bytes already
    // taken. Empty input skips the loop and produces an empty file.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(last_error());
        }
        written += static_cast<size_t>(n);
    }
    // Flushed before the rename so that, after a crash, the final name does not stand for data
    // that never reached the disk.
    if (::fsync(fd) != 0) {
        return fail(last_error());
    }
    // `fail` is not used from here on, because it would close the descriptor a second time.
    if (::close(fd) != 0) {
        const auto error = last_error();
        ::unlink(temp.c_str());
        return unexpected(io_error_text(error));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const auto error = last_error();
        ::unlink(temp.c_str());
        return unexpected(io_error_text(error));
    }
    return {};
}

// Returns the error code itself and not a text, so a caller can tell a missing file from one that
// cannot be read.
Result<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return unexpected(last_error());
    }
    std::string content;
    char buffer[8192];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const auto error = last_error();
            ::close(fd);
            return unexpected(error);
        }
        // Zero bytes mean the end of the file, so an empty file gives an empty string and not an
        // error.
        if (n == 0) {
            break;
        }
        content.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return content;
}

}  // namespace kestrova
