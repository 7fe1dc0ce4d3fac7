#include "catalog/catalog.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>

#include "catalog/catalog_file.h"
#include "catalog/presence.h"
#include "system/log.h"

namespace kestrova {
namespace {

std::vector<CaptureRecord>::iterator first_with_id(std::vector<CaptureRecord>& records,
                                                   const std::string& id) {
    return std::find_if(records.begin(), records.end(),
                        [&id](const CaptureRecord& record) { return record.id == id; });
}

// Deletes a file; a file that is already gone counts as deleted.
std::optional<std::error_code> delete_file(const std::string& path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) {
        return std::nullopt;
    }
    return std::error_code(errno, std::system_category());
}

void delete_thumbnail(const std::optional<std::string>& thumbnail_path) {
    if (thumbnail_path) {
        delete_file(*thumbnail_path);  // a thumbnail left behind harms nothing
    }
}

// Under the lock: load, change the first record with the id, save; a copy of the result.
template <typename Change>
Result<CaptureRecord, AppError> change_record(const App& app, const std::string& id,
                                              Change change) {
    const std::lock_guard lock(catalog_lock());
    std::vector<CaptureRecord> records = load_catalog(app);
    const auto found = first_with_id(records, id);
    if (found == records.end()) {
        return unexpected(not_in_index(id));
    }
    change(*found);
    if (auto saved = save_catalog(app, records); !saved) {
        return unexpected(app_error_unknown(saved.error()));
    }
    return *found;
}

bool newer_first(const CaptureRecord& a, const CaptureRecord& b) {
    if (a.created_at != b.created_at) {
        return a.created_at > b.created_at;
    }
    return a.id > b.id;
}

}  // namespace

AppError not_in_index(const std::string& id) {
    return app_error_message(ErrorCode::NotInIndex, "capture " + id + " is not in the index");
}

CapturePage list_captures(const App& app, uint64_t offset, std::optional<uint64_t> limit) {
    std::vector<CaptureRecord> records;
    {
        const std::lock_guard lock(catalog_lock());
        records = load_catalog(app);
    }
    std::stable_sort(records.begin(), records.end(), newer_first);
    CapturePage page;
    page.total = records.size();
    const uint64_t begin = std::min<uint64_t>(offset, records.size());
    const uint64_t available = records.size() - begin;
    const uint64_t count = std::min(available, limit.value_or(available));
    page.items.assign(std::make_move_iterator(records.begin() + begin),
                      std::make_move_iterator(records.begin() + begin + count));
    return page;
}

Result<CaptureRecord, AppError> set_capture_favorite(const App& app, const std::string& id,
                                                     bool favorite) {
    return change_record(app, id,
                         [favorite](CaptureRecord& record) { record.favorite = favorite; });
}

bool capture_present(const App& app, const std::string& id, SystemTime now) {
    const std::lock_guard lock(catalog_lock());
    std::vector<CaptureRecord> records = load_catalog(app);
    const auto found = first_with_id(records, id);
    if (found == records.end()) {
        return false;
    }
    const bool cloud_live = found->cloud && cloud_copy_live(*found->cloud, now);
    if (!found->file_path.empty()) {
        const LocalFileState state = local_file_state(found->file_path);
        if (state != LocalFileState::Gone) {
            return true;
        }
        if (cloud_live) {
            found->file_path.clear();
            log_info("[catalog] {} is gone from disk; keeping its cloud copy in History", id);
            if (auto saved = save_catalog(app, records); !saved) {
                log_error("[catalog] could not save {} as a cloud-only entry: {}", id,
                          saved.error());
            }
            return true;
        }
    } else if (cloud_live) {
        return true;
    }
    const std::optional<std::string> thumbnail = found->thumbnail_path;
    log_info("[catalog] {} is gone from disk; dropping it from History", id);
    records.erase(found);
    if (auto saved = save_catalog(app, records); !saved) {
        log_error("[catalog] could not drop {}: {}", id, saved.error());
        return false;
    }
    delete_thumbnail(thumbnail);
    return false;
}

std::optional<CaptureRecord> find_capture(const App& app, const std::string& id) {
    const std::lock_guard lock(catalog_lock());
    std::vector<CaptureRecord> records = load_catalog(app);
    const auto found = first_with_id(records, id);
    if (found == records.end()) {
        return std::nullopt;
    }
    return *found;
}

Result<void, AppError> delete_capture(const App& app, const std::string& id) {
    const std::lock_guard lock(catalog_lock());
    std::vector<CaptureRecord> records = load_catalog(app);
    const auto found = first_with_id(records, id);
    if (found == records.end()) {
        return unexpected(not_in_index(id));
    }
    const CaptureRecord removed = *found;
    records.erase(found);
    if (auto saved = save_catalog(app, records); !saved) {
        return unexpected(app_error_unknown(saved.error()));
    }
    std::optional<AppError> failure;
    if (!removed.file_path.empty()) {
        if (const auto error = delete_file(removed.file_path)) {
            log_error("[catalog] could not delete {}: {}", removed.file_path,
                      io_error_text(*error));
            failure = app_error_with_path(ErrorCode::Unknown, removed.file_path, *error);
        }
    }
    delete_thumbnail(removed.thumbnail_path);
    if (failure) {
        return unexpected(std::move(*failure));
    }
    log_info("[catalog] deleted {}", id);
    return {};
}

Result<CaptureRecord, AppError> record_cloud_copy(const App& app, const std::string& id,
                                                  std::optional<CloudCopy> cloud) {
    return change_record(app, id, [&cloud](CaptureRecord& record) { record.cloud = cloud; });
}

Result<CaptureRecord, AppError> remove_local_copy(const App& app, const std::string& id) {
    std::string file_path;
    std::optional<std::string> thumbnail;
    auto updated = change_record(app, id, [&](CaptureRecord& record) {
        file_path = std::exchange(record.file_path, std::string());
        thumbnail = std::exchange(record.thumbnail_path, std::nullopt);
    });
    if (!updated) {
        return updated;
    }
    delete_thumbnail(thumbnail);
    if (!file_path.empty()) {
        if (const auto error = delete_file(file_path)) {
            return unexpected(app_error_with_path(ErrorCode::Unknown, file_path, *error));
        }
    }
    return updated;
}

}  // namespace kestrova
