#pragma once
// Every file the program reads or writes whole goes through here.
//
// Reading: only regular files (a symbolic link to one is followed), never more than the
// caller's limit, and never a wait on a FIFO or a device.
//
// Writing: the bytes go to a temporary file in the target's folder, which is flushed to disk
// and then renamed into place (replacing the old file, or only where the name is still free),
// and the folder is flushed after the rename. A crash therefore leaves the old file or the new
// one under the final name, never a torn one; what it can leave is a temporary file, whose name
// (".kestrova-{pid}-{8 hex digits}.tmp") the start-up clean-up recognises.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "system/result.h"

namespace kestrova {

// Settings, account files, tokens, keys and the install identity.
inline constexpr uint64_t kStateFileLimit = uint64_t{1} << 20;
// "captures.json".
inline constexpr uint64_t kCatalogFileLimit = uint64_t{256} << 20;
// Pictures and recordings read back for an upload.
inline constexpr uint64_t kMediaFileLimit = uint64_t{4} << 30;

// The error of a path that names something other than a regular file or a folder.
std::error_code not_a_regular_file_error();

struct WholeFile {
    std::string bytes;
    struct stat info {};
};

// The file's bytes and metadata. Errors: the system's (no_such_file_or_directory for a missing
// file, is_a_directory for a folder), not_a_regular_file_error() for a FIFO, socket or device,
// file_too_large when it holds more than `limit` bytes.
Result<WholeFile, std::error_code> read_file_with_info(const std::filesystem::path& path,
                                                       uint64_t limit);

// The bytes of the open regular file `fd` from its start, `size` of them when last looked at
// (it may have grown since). Errors: the system's, file_too_large past `limit` bytes.
Result<std::string, std::error_code> read_open_file(int fd, uint64_t size, uint64_t limit);

// The bytes alone, with the same errors.
Result<std::string, std::error_code> read_whole_file(const std::filesystem::path& path,
                                                     uint64_t limit);

// Creates the folder and its missing parents, each made with mode 0700 (folders that exist
// keep theirs).
Result<void, std::string> create_private_folders(const std::filesystem::path& folder);

enum class Placement {
    Replace,    // the new file takes the name, whatever file or link held it before
    CreateNew,  // the name must be free; a taken name fails with file_exists
};

struct WriteOptions {
    mode_t mode = 0600;       // narrowed by the umask, as for any new file, unless `exact_mode`
    bool exact_mode = false;  // the mode as given (a replaced program keeps its own)
    Placement placement = Placement::Replace;
    // Off only for files nothing misses after a power loss (the cache): the rename alone
    // still keeps a crash of the program from leaving a torn file.
    bool flush = true;
};

// A file's bytes handed on in large pieces as they are made, so that a file of any size is
// written without its whole text in memory: the bytes gather in `text()` and go to the file
// whenever `pass_on` finds a piece's worth there. After a failed write nothing more is
// written; the failure is the staging's answer.
class FileOutput {
  public:
    static constexpr size_t kPiece = size_t{256} << 10;

    // Where the next bytes are appended (a JsonWriter may hold it). `pass_on` and `write` may
    // empty it; nothing else does.
    std::string& text() { return pending_; }
    // Writes the gathered bytes once they make a piece.
    void pass_on() {
        if (pending_.size() >= kPiece) {
            write_pending();
        }
    }
    // Bytes already made: written straight through when they are a piece or more.
    void write(std::string_view bytes);

  private:
    friend class StagedFile;
    explicit FileOutput(int fd);
    void write_pending();
    // Writes what is left; the system's error of the first failed write, none when every write
    // succeeded.
    std::error_code finish();

    int fd_;
    std::string pending_;
    int failure_ = 0;
};

// Makes a file's bytes into the output it is given.
using FileContents = std::function<void(FileOutput&)>;

// A temporary file written and flushed, not yet in place. Destroying it before `place`
// succeeded removes it.
class StagedFile {
  public:
    static Result<StagedFile, std::error_code> create(const std::filesystem::path& folder,
                                                      std::string_view bytes,
                                                      const WriteOptions& options);
    static Result<StagedFile, std::error_code> create(const std::filesystem::path& folder,
                                                      const FileContents& contents,
                                                      const WriteOptions& options);
    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&&) = delete;
    ~StagedFile();

    // Moves the file to `path`, which must be in the folder it was staged in. With Replace, a
    // symbolic link at `path` is itself replaced (its target is never written) and anything
    // there but a regular file or a link is refused.
    Result<void, std::error_code> place(const std::filesystem::path& path);

  private:
    StagedFile(std::filesystem::path temp, WriteOptions options);

    std::filesystem::path temp_;
    WriteOptions options_;
};

// Stages `bytes` beside `path` and places them there.
Result<void, std::error_code> write_file(const std::filesystem::path& path, std::string_view bytes,
                                         const WriteOptions& options);
// The same with the bytes made as they are written.
Result<void, std::error_code> write_file(const std::filesystem::path& path,
                                         const FileContents& contents, const WriteOptions& options);

// write_file for the program's own files (mode 0600, replacing); the system's text on failure.
Result<void, std::string> write_private_file(const std::filesystem::path& path,
                                             std::string_view bytes);
Result<void, std::string> write_private_file(const std::filesystem::path& path,
                                             const FileContents& contents);

// Whether `name` is one of this writer's temporary files, and the process that made it.
std::optional<pid_t> temporary_file_owner(std::string_view name);

// Removes, from `folder` only, the temporary files that another process (an earlier run that
// ended mid-write) left; the number removed. A folder that cannot be listed removes nothing.
size_t remove_leftover_temporary_files(const std::filesystem::path& folder);

}  // namespace kestrova
