#include "catalog/catalog_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "catalog/state_file.h"
#include "system/local_time.h"
#include "system/log.h"

namespace kestrova {
namespace {

SystemTime modified_time(const struct stat& info) {
    using namespace std::chrono;
    return SystemTime(duration_cast<SystemTime::duration>(seconds(info.st_mtim.tv_sec) +
                                                          nanoseconds(info.st_mtim.tv_nsec)));
}

// Keeps the bytes of an unparsable catalog beside it before anything can replace them.
void keep_unreadable_copy(const std::filesystem::path& path, const WholeFile& file) {
    std::filesystem::path aside = path;
    aside += ".unreadable-" + format_local_time("%Y%m%d-%H%M%S-%3f", modified_time(file.info));
    std::error_code exists_error;
    if (std::filesystem::exists(aside, exists_error)) {
        return;  // this version of the file is already kept
    }
    if (auto written = write_state_file(aside, file.bytes); !written) {
        log_error("[catalog] could not keep a copy of the unreadable index as {}: {}",
                  path_display(aside), written.error());
        return;
    }
    log_info("[catalog] kept a copy of the unreadable index as {}", path_display(aside));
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
    const auto path = catalog_index_path(app);
    if (!path) {
        return {};
    }
    auto file = read_state_file(*path);
    if (!file) {
        if (file.error() != std::errc::no_such_file_or_directory) {
            log_error("[catalog] could not read the index: {}", io_error_text(file.error()));
        }
        return {};
    }
    auto records = parse_catalog(file->bytes);
    if (!records) {
        log_error("[catalog] {} is unreadable ({}); rebuilding from disk", path_display(*path),
                  records.error());
        keep_unreadable_copy(*path, *file);
        return {};
    }
    return std::move(*records);
}

Result<void, std::string> save_catalog(const App& app, const std::vector<CaptureRecord>& records) {
    const auto path = catalog_index_path(app);
    if (!path) {
        return unexpected(path.error());
    }
    if (auto folders = create_state_folders(path->parent_path()); !folders) {
        return unexpected(folders.error());
    }
    return write_state_file(*path, serialize_catalog(records));
}

}  // namespace kestrova
