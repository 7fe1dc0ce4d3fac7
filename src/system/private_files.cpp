/*
 * Reads whole files under a size limit and writes them through a temporary file that later takes
 * the final name. A read checks what the path names, opens it, checks the open file again and
 * collects the bytes in read_open_file. A write runs StagedFile::create, where a FileContents
 * callback fills a FileOutput, and then place, which gives the file its final name. StagedFile
 * owns the temporary name, and its destructor removes the file unless place has emptied that name.
 * Failures travel as errno, which must be read before another call overwrites it.
 */
#include "system/private_files.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "errors/app_error.h"
#include "system/unique_fd.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

std::error_code last_error() {
    return {errno, std::generic_category()};
}

class FileKindCategory : public std::error_category {
  public:
    const char* name() const noexcept override { return "file kind"; }
    std::string message(int) const override { return "not a regular file"; }
};

// Loops because write may take fewer bytes than it was given: if 4 of 10 are taken, 6 go into the
// next round. On false, errno holds the reason and part of the bytes may already be in the file.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            // A return of zero sets no errno, and callers read errno after a false, so a definite
            // error is put there.
            if (written == 0) {
                errno = EIO;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

// The kind check for what a path names (links followed) or an open file holds.
std::error_code kind_error(const struct stat& info, uint64_t limit) {
    if (S_ISDIR(info.st_mode)) {
        return std::make_error_code(std::errc::is_a_directory);
    }
    if (!S_ISREG(info.st_mode)) {
        return not_a_regular_file_error();
    }
    if (static_cast<uint64_t>(info.st_size) > limit) {
        return std::make_error_code(std::errc::file_too_large);
    }
    return {};
}

// Makes the new directory entry durable, which the file's own fsync does not cover. Failures are
// dropped, as the file is already in place by then. An empty path, the parent of a bare file name,
// means the current folder.
void flush_folder(const fs::path& folder) {
    UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) {
        ::fsync(fd.get());
    }
}

constexpr std::string_view kTempPrefix = ".kestrova-";
constexpr std::string_view kTempSuffix = ".tmp";
constexpr size_t kTempTagDigits = 8;

// Eight hex digits that differ between the temporary files of one process.
uint32_t next_temp_tag() {
    // The counter separates calls that read the same clock value, and the mixing rounds spread the
    // sum over the 32 bits that are kept. A tag that still collides costs only a retry in
    // StagedFile::create.
    static std::atomic<uint64_t> counter{0};
    uint64_t x = counter.fetch_add(1) +
                 static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return static_cast<uint32_t>(x);
}

// Captures the view, not the bytes, so the caller's buffer must live until the returned function
// has run.
FileContents contents_of(std::string_view bytes) {
    return [bytes](FileOutput& out) { out.write(bytes); };
}

}  // namespace

// An error_code points to its category and compares categories by address, hence the one static
// instance. The value must be nonzero, or the error would test as success.
std::error_code not_a_regular_file_error() {
    static const FileKindCategory category;
    return {1, category};
}

Result<WholeFile, std::error_code> read_file_with_info(const fs::path& path, uint64_t limit) {
    WholeFile file;
    // Looked at before opening: opening a FIFO would wait for a writer, and opening a device
    // may do something of its own.
    if (::stat(path.c_str(), &file.info) != 0) {
        return unexpected(last_error());
    }
    if (const auto error = kind_error(file.info, limit)) {
        return unexpected(error);
    }
    // O_NONBLOCK keeps this open from waiting if a FIFO has taken the name since the stat, and
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        return unexpected(last_error());
    }
    // The path may have been swapped for something else since.
    if (::fstat(fd.get(), &file.info) != 0) {
        return unexpected(last_error());
    }
    if (const auto error = kind_error(file.info, limit)) {
        return unexpected(error);
    }
    auto bytes = read_open_file(fd.get(), static_cast<uint64_t>(file.info.st_size), limit);
    RETURN_IF_ERROR(bytes);
    file.bytes = std::move(*bytes);
    return file;
}

// The size only sets the first buffer; the end of the file is where pread returns 0. With size 10
// and limit 10, the buffer fills with 10 bytes and grows to 11. Then either pread returns 0 and
// the 10 bytes are the answer, or an eleventh byte arrives and the next pass reports
// file_too_large.
Result<std::string, std::error_code> read_open_file(int fd, uint64_t size, uint64_t limit) {
    if (size > limit) {
        return unexpected(std::make_error_code(std::errc::file_too_large));
    }
    std::string bytes(static_cast<size_t>(size), '\0');
    size_t have = 0;
    for (;;) {
        if (have == bytes.size()) {
            // The file may have grown since its size was read: read on, up to one byte past
            // the limit.
            if (have > limit) {
                return unexpected(std::make_error_code(std::errc::file_too_large));
            }
            bytes.resize(static_cast<size_t>(std::min<uint64_t>(limit + 1, have + 65536)));
        }
        const ssize_t got =
            ::pread(fd, bytes.data() + have, bytes.size() - have, static_cast<off_t>(have));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return unexpected(last_error());
        }
        if (got == 0) {
            bytes.resize(have);
            return bytes;
        }
        have += static_cast<size_t>(got);
    }
}

Result<std::string, std::error_code> read_whole_file(const fs::path& path, uint64_t limit) {
    auto file = read_file_with_info(path, limit);
    RETURN_IF_ERROR(file);
    return std::move(file->bytes);
}

// Walks up to the nearest folder that exists, then creates the missing ones from the top down,
// since mkdir needs an existing parent. With only /a present, /a/b/c lists /a/b/c and /a/b, and
// the reverse loop makes /a/b first.
Result<void, std::string> create_private_folders(const fs::path& folder) {
    std::vector<fs::path> missing;
    for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
        struct stat info {};
        if (::stat(at.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) {
                return unexpected(io_error_text(std::make_error_code(std::errc::not_a_directory)));
            }
            break;
        }
        missing.push_back(at);
        // The root is its own parent, so the walk would never end there; a relative path ends at
        // an empty parent instead.
        if (at == at.parent_path()) {
            break;
        }
    }
    for (auto made = missing.rbegin(); made != missing.rend(); ++made) {
        // Another process may have made the folder since the stat, and a trailing slash lists one
        // folder twice, as a/b/ and a/b.
        if (::mkdir(made->c_str(), 0700) != 0 && errno != EEXIST) {
            return unexpected(io_error_text(last_error()));
        }
    }
    return {};
}

StagedFile::StagedFile(fs::path temp, WriteOptions options)
    : temp_(std::move(temp)), options_(options) {}

// Empties the source's name so that only one object is left to unlink the file.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : temp_(std::exchange(other.temp_, fs::path())), options_(other.options_) {}

StagedFile::~StagedFile() {
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
    }
}

FileOutput::FileOutput(int fd) : fd_(fd) {}

// Small writes gather in pending_. One that would bring it to kPiece (262,144 bytes) sends the
// gathered bytes first and then goes out directly, which keeps the order: with 200,000 bytes
// pending, 100,000 more are written after them and pending_ ends empty.
void FileOutput::write(std::string_view bytes) {
    if (pending_.size() + bytes.size() < kPiece) {
        pending_.append(bytes);
        return;
    }
    write_pending();
    if (failure_ == 0 && !write_all(fd_, bytes)) {
        failure_ = errno;
    }
}

void FileOutput::write_pending() {
    if (failure_ == 0 && !write_all(fd_, pending_)) {
        failure_ = errno;
    }
    // Cleared after a failure too, so a producer that goes on appending does not fill memory with
    // bytes that will not be written.
    pending_.clear();
}

std::error_code FileOutput::finish() {
    write_pending();
    return failure_ == 0 ? std::error_code() : std::error_code(failure_, std::generic_category());
}

Result<StagedFile, std::error_code> StagedFile::create(const fs::path& folder,
                                                       std::string_view bytes,
                                                       const WriteOptions& options) {
    return create(folder, contents_of(bytes), options);
}

// The file is synced, unless flush is off, before place can give it the final name. The callback
// returns nothing, so its failed writes come to light in finish.
Result<StagedFile, std::error_code> StagedFile::create(const fs::path& folder,
                                                       const FileContents& contents,
                                                       const WriteOptions& options) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path temp = folder / fmt::format("{}{}-{:08x}{}", kTempPrefix, ::getpid(),
                                                   next_temp_tag(), kTempSuffix);
        UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.mode));
        if (fd.get() < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return unexpected(last_error());
        }
        StagedFile staged(temp, options);  // removes the temporary file on every failure
        if (options.exact_mode && ::fchmod(fd.get(), options.mode) != 0) {
            return unexpected(last_error());
        }
        FileOutput out(fd.get());
        contents(out);
        if (const std::error_code failure = out.finish()) {
            return unexpected(failure);
        }
        // The result of close counts as well, because some file systems report a failed write only
        // then.
        if ((options.flush && ::fsync(fd.get()) != 0) || !fd.close()) {
            return unexpected(last_error());
        }
        return staged;
    }
    return unexpected(std::make_error_code(std::errc::file_exists));
}

Result<void, std::error_code> StagedFile::place(const fs::path& path) {
    if (options_.placement == Placement::Replace) {
        // Looked at without following a link: the rename replaces a link itself, never the
        // file it names, so no write of the program lands outside the folder it means.
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
            return unexpected(S_ISDIR(info.st_mode)
                                  ? std::make_error_code(std::errc::is_a_directory)
                                  : not_a_regular_file_error());
        }
        if (::rename(temp_.c_str(), path.c_str()) != 0) {
            return unexpected(last_error());
        }
    } else if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) !=
               0) {
        if (errno != EINVAL && errno != ENOSYS) {
            return unexpected(last_error());
        }
        // A file system without the no-replace rename: a hard link is created only where the
        // name is free, too.
        if (::link(temp_.c_str(), path.c_str()) != 0) {
            return unexpected(last_error());
        }
        ::unlink(temp_.c_str());
    }
    // The temporary name is gone from the folder, so the destructor must have nothing left to
    // unlink.
    temp_.clear();
    if (options_.flush) {
        flush_folder(path.parent_path());
    }
    return {};
}

Result<void, std::error_code> write_file(const fs::path& path, std::string_view bytes,
                                         const WriteOptions& options) {
    return write_file(path, contents_of(bytes), options);
}

Result<void, std::error_code> write_file(const fs::path& path, const FileContents& contents,
                                         const WriteOptions& options) {
    auto staged = StagedFile::create(path.parent_path(), contents, options);
    RETURN_IF_ERROR(staged);
    return staged->place(path);
}

Result<void, std::string> write_private_file(const fs::path& path, std::string_view bytes) {
    return write_private_file(path, contents_of(bytes));
}

Result<void, std::string> write_private_file(const fs::path& path, const FileContents& contents) {
    auto written = write_file(path, contents, WriteOptions{});
    if (!written) {
        return unexpected(io_error_text(written.error()));
    }
    return {};
}

// Undoes the name format of StagedFile::create. From .kestrova-4211-0a1b2c3d.tmp the cuts leave
// 4211-0a1b2c3d: the dash is at 4, 13 - 4 - 1 gives the 8 tag digits, and the owner is 4211.
std::optional<pid_t> temporary_file_owner(std::string_view name) {
    if (!name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix)) {
        return std::nullopt;
    }
    name.remove_prefix(kTempPrefix.size());
    name.remove_suffix(kTempSuffix.size());
    const size_t dash = name.find('-');
    if (dash == std::string_view::npos || dash == 0 || name.size() - dash - 1 != kTempTagDigits) {
        return std::nullopt;
    }
    for (const char c : name.substr(dash + 1)) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return std::nullopt;
        }
    }
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + dash, pid);
    if (ec != std::errc() || end != name.data() + dash || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

size_t remove_leftover_temporary_files(const fs::path& folder) {
    size_t removed = 0;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const auto owner = temporary_file_owner(entry->path().filename().native());
        std::error_code kind_error;
        // Files of this process are passed over, as one of its own writes may be under way.
        // is_regular_file follows links, so is_symlink is asked separately.
        if (owner && *owner != ::getpid() && entry->is_regular_file(kind_error) &&
            !entry->is_symlink(kind_error) && ::unlink(entry->path().c_str()) == 0) {
            ++removed;
        }
    }
    return removed;
}

}  // namespace kestrova
