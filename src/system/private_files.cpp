#include "system/private_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "errors/app_error.h"

namespace kestrova {
namespace {

std::error_code last_error() {
    return {errno, std::generic_category()};
}

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool close() {
        const bool ok = fd_ < 0 || ::close(fd_) == 0;
        fd_ = -1;
        return ok;
    }

  private:
    int fd_;
};

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

}  // namespace

Result<void, std::string> create_private_folders(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> missing;
    for (auto at = folder; !at.empty() && !std::filesystem::exists(at); at = at.parent_path()) {
        missing.push_back(at);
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
    // mkostemp creates the file with mode 0600, which the file keeps.
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        return unexpected(io_error_text(last_error()));
    }
    if (!write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0 || !fd.close() ||
        ::rename(temp.c_str(), path.c_str()) != 0) {
        const std::string text = io_error_text(last_error());
        ::unlink(temp.c_str());
        return unexpected(text);
    }
    // Make the rename itself durable.
    Fd folder(::open(path.parent_path().empty() ? "." : path.parent_path().c_str(),
                     O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) {
        ::fsync(folder.get());
    }
    return {};
}

Result<WholeFile, std::error_code> read_file_with_info(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return unexpected(last_error());
    }
    WholeFile file;
    if (::fstat(fd.get(), &file.info) != 0) {
        return unexpected(last_error());
    }
    if (S_ISDIR(file.info.st_mode)) {
        return unexpected(std::make_error_code(std::errc::is_a_directory));
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return unexpected(last_error());
        }
        if (got == 0) {
            return file;
        }
        file.bytes.append(buffer, static_cast<size_t>(got));
    }
}

Result<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
    auto file = read_file_with_info(path);
    if (!file) {
        return unexpected(file.error());
    }
    return std::move(file->bytes);
}

}  // namespace kestrova
