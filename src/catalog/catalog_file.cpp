#include "catalog/catalog_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "errors/app_error.h"
#include "system/kept_copies.h"
#include "system/local_time.h"
#include "system/log.h"
#include "system/private_files.h"

namespace kestrova {
namespace {

SystemTime modified_time(const struct stat& info) {
    using namespace std::chrono;
    return SystemTime(duration_cast<SystemTime::duration>(seconds(info.st_mtim.tv_sec) +
                                                          nanoseconds(info.st_mtim.tv_nsec)));
}

// Why the saves of this thread must leave "captures.json" alone: the last load on this thread
// found a file there that it could neither read nor keep a copy of, so the records it gave
// (none) must not replace it. Every load-change-save runs its load and its save on one thread,
// under the catalog lock; a load elsewhere cannot clear this thread's refusal. It holds for the
// file that load found only: a save of another catalog (another data folder) is no business of
// it.
struct SaveRefusal {
    std::filesystem::path index;
    std::string reason;
};
thread_local std::optional<SaveRefusal> t_save_refusal;

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
    struct timespec changed {};

    bool operator==(const FileIdentity& other) const {
        const auto same = [](const timespec& a, const timespec& b) {
            return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
        };
        return device == other.device && inode == other.inode && size == other.size &&
               same(modified, other.modified) && same(changed, other.changed);
    }
};

FileIdentity identity_of(const struct stat& info) {
    return {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

std::optional<FileIdentity> current_identity(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return identity_of(info);
}

// Keeps the bytes of an unparsable catalog beside it before anything can replace them, named
// by its modification time (a version already kept is not copied again): the copy's path, or
// the failure's text when no copy could be made.
Result<std::filesystem::path, std::string> keep_unreadable_copy(const std::filesystem::path& path,
                                                                const WholeFile& file) {
    auto kept = keep_unreadable_bytes(path, file.bytes, modified_time(file.info));
    if (!kept) {
        log_error("[catalog] could not keep a copy of the unreadable index beside {}: {}",
                  path_display(path), kept.error());
        return unexpected(fmt::format("{} could not be kept aside ({}), so it is left as it is",
                                      path_display(path), kept.error()));
    }
    if (kept->made) {
        log_info("[catalog] kept a copy of the unreadable index as {}", path_display(kept->path));
    }
    return std::move(kept->path);
}

// Versions of the catalog file that could not be parsed, each known by its identity, so that
// one is read, parsed and logged once instead of at every call (a large file took seconds each
// time) until the file changes; and the notice for the user about the last of them, given once.
class UnparsableCatalogs {
  public:
    // Whether the file at `path` is the version last found unparsable; `refusal` then holds
    // why saves must leave it alone, if they must.
    bool known(const std::filesystem::path& path, const FileIdentity& identity,
               std::optional<std::string>& refusal) {
        const std::lock_guard lock(mutex_);
        if (!last_ || last_->index != path || !(last_->identity == identity)) {
            return false;
        }
        refusal = last_->refusal;
        return true;
    }
    void remember(const std::filesystem::path& path, const FileIdentity& identity,
                  std::optional<std::string> refusal, AppError notice) {
        const std::lock_guard lock(mutex_);
        last_ = Unparsable{path, identity, std::move(refusal)};
        notice_ = Notice{path, std::move(notice)};
    }
    // The notice about the catalog at `path`, once; a notice about another catalog stays.
    std::optional<AppError> take_notice(const std::filesystem::path& path) {
        const std::lock_guard lock(mutex_);
        if (!notice_ || notice_->index != path) {
            return std::nullopt;
        }
        return std::exchange(notice_, std::nullopt)->error;
    }

  private:
    struct Unparsable {
        std::filesystem::path index;
        FileIdentity identity;
        std::optional<std::string> refusal;
    };
    struct Notice {
        std::filesystem::path index;
        AppError error;
    };
    std::mutex mutex_;
    std::optional<Unparsable> last_;
    std::optional<Notice> notice_;
};

UnparsableCatalogs& unparsable_catalogs() {
    static UnparsableCatalogs known;
    return known;
}

// What the user is told of an unparsable catalog: which file, why, and where its copy is.
AppError unparsable_notice(const std::filesystem::path& path, const std::string& reason,
                           const Result<std::filesystem::path, std::string>& kept) {
    if (kept) {
        return app_error_with_path(
            ErrorCode::Unknown, *kept,
            fmt::format("History's index {} could not be read ({}); a copy of it was kept as {}",
                        path_display(path), reason, path_display(*kept)));
    }
    return app_error_with_path(ErrorCode::Unknown, path,
                               fmt::format("History's index {} could not be read ({}); {}",
                                           path_display(path), reason, kept.error()));
}

// The records of the catalog file as this process last read or wrote it. Saves replace the
// file by renaming a new one over it, so each version has an inode of its own.
class ParsedCatalog {
  public:
    SharedRecords find(const std::filesystem::path& path, const FileIdentity& identity) {
        const std::lock_guard lock(mutex_);
        if (records_ && path == path_ && identity == identity_) {
            return records_;
        }
        return nullptr;
    }
    // Whether `records` were the ones kept; they are not any more.
    bool forget(const SharedRecords& records) {
        const std::lock_guard lock(mutex_);
        if (!records_ || records_ != records) {
            return false;
        }
        records_ = nullptr;
        return true;
    }
    void keep(const std::filesystem::path& path, std::optional<FileIdentity> identity,
              SharedRecords records) {
        const std::lock_guard lock(mutex_);
        path_ = path;
        identity_ = identity.value_or(FileIdentity{});
        records_ = identity ? std::move(records) : nullptr;
    }

  private:
    std::mutex mutex_;
    std::filesystem::path path_;
    FileIdentity identity_;
    SharedRecords records_;
};

ParsedCatalog& parsed_catalog() {
    static ParsedCatalog cache;
    return cache;
}

SharedRecords no_records() {
    static const SharedRecords empty = std::make_shared<const std::vector<CaptureRecord>>();
    return empty;
}

}  // namespace

std::mutex& catalog_lock() {
    static std::mutex lock;
    return lock;
}

Result<std::filesystem::path, std::string> catalog_index_path(const App& app) {
    if (app.folders.data.empty()) {
        return unexpected(std::string("the app local data folder is not known"));
    }
    return app.folders.data / "captures.json";
}

std::vector<CaptureRecord> load_catalog(const App& app) {
    return *read_catalog(app);
}

SharedRecords read_catalog(const App& app) {
    const auto path = catalog_index_path(app);
    t_save_refusal.reset();
    if (!path) {
        return no_records();
    }
    if (const auto identity = current_identity(*path)) {
        if (SharedRecords known = parsed_catalog().find(*path, *identity)) {
            return known;
        }
        std::optional<std::string> refusal;
        if (unparsable_catalogs().known(*path, *identity, refusal)) {
            if (refusal) {
                t_save_refusal = SaveRefusal{*path, std::move(*refusal)};
            }
            return no_records();
        }
    }
    auto file = read_file_with_info(*path, kCatalogFileLimit);
    if (!file) {
        if (file.error() != std::errc::no_such_file_or_directory) {
            const std::string reason =
                fmt::format("{}: {}", path_display(*path), io_error_text(file.error()));
            log_error("[catalog] could not read the index: {}", reason);
            t_save_refusal = SaveRefusal{
                *path, fmt::format("could not read the index {}; it is left as it is", reason)};
        }
        return no_records();
    }
    auto records = parse_catalog(file->bytes);
    if (!records) {
        log_error("[catalog] {} is unreadable ({}); rebuilding from disk", path_display(*path),
                  records.error());
        const auto kept = keep_unreadable_copy(*path, *file);
        std::optional<std::string> refusal;
        if (!kept) {
            refusal = kept.error();
            t_save_refusal = SaveRefusal{*path, kept.error()};
        }
        unparsable_catalogs().remember(*path, identity_of(file->info), std::move(refusal),
                                       unparsable_notice(*path, records.error(), kept));
        return no_records();
    }
    SharedRecords shared = std::make_shared<std::vector<CaptureRecord>>(std::move(*records));
    parsed_catalog().keep(*path, identity_of(file->info), shared);
    return shared;
}

std::optional<AppError> take_catalog_notice(const App& app) {
    const auto path = catalog_index_path(app);
    return path ? unparsable_catalogs().take_notice(*path) : std::nullopt;
}

std::vector<CaptureRecord> records_to_change(const SharedRecords& read) {
    // Every list kept in memory was made mutable (make_shared of a non-const vector), so the
    // last holder may take its records over.
    if (parsed_catalog().forget(read) && read.use_count() == 1) {
        return std::move(const_cast<std::vector<CaptureRecord>&>(*read));
    }
    return *read;
}

Result<void, std::string> save_catalog(const App& app, std::vector<CaptureRecord> records) {
    const auto path = catalog_index_path(app);
    RETURN_IF_ERROR(path);
    if (t_save_refusal && t_save_refusal->index == *path) {
        return unexpected(t_save_refusal->reason);
    }
    RETURN_IF_ERROR(create_private_folders(path->parent_path()));
    auto written =
        write_private_file(*path, [&records](FileOutput& out) { write_catalog(out, records); });
    parsed_catalog().keep(*path, written ? current_identity(*path) : std::nullopt,
                          std::make_shared<std::vector<CaptureRecord>>(std::move(records)));
    return written;
}

}  // namespace kestrova
