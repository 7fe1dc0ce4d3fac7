/*
 * Deletes uploads from the cloud service and keeps the capture catalog in step with them. In both
 * operations the remote delete comes before the catalog change, so a failed request leaves the
 * entry with the upload id needed for another attempt. The bulk operation collects failures per id
 * and carries on, whereas the single one stops at the first error.
 */
#include "cloud/cloud_copies.h"

#include "catalog/catalog.h"
#include "cloud/upload.h"
#include "system/log.h"

namespace kestrova {

DeleteResult bulk_delete_captures(App& app, const std::vector<std::string>& ids, bool cloud_too) {
    DeleteResult result;
    for (const auto& id : ids) {
        if (cloud_too) {
            // An id that is not found, or has no upload, skips the remote step and goes straight
            // to delete_capture, which decides its outcome.
            const auto record = find_capture(app, id);
            if (record && record->cloud) {
                // The local part is checked first: a refused one keeps the cloud copy too.
                if (auto deletable = check_capture_deletable(app, *record); !deletable) {
                    result.failed.push_back({id, deletable.error()});
                    continue;
                }
                // Continuing here skips the local delete, so the entry still refers to the upload
                // that could not be removed.
                if (auto deleted = delete_cloud_upload(app, record->cloud->id); !deleted) {
                    result.failed.push_back({id, deleted.error()});
                    continue;
                }
            }
        }
        if (auto deleted = delete_capture(app, id); deleted) {
            result.deleted.push_back(id);
        } else {
            result.failed.push_back({id, deleted.error()});
        }
    }
    log_info("[catalog] bulk delete: {} deleted, {} failed, cloud too = {}", result.deleted.size(),
             result.failed.size(), cloud_too ? "true" : "false");
    return result;
}

Result<CaptureRecord, AppError> delete_cloud_copy(App& app, const std::string& id) {
    auto record = find_capture(app, id);
    if (!record) {
        return unexpected(not_in_index(id));
    }
    if (!record->cloud) {
        return record_cloud_copy(app, id, std::nullopt);
    }
    RETURN_IF_ERROR(delete_cloud_upload(app, record->cloud->id));
    // A record with a file stays in the catalog and only loses its cloud part. One without a file
    // existed only through its upload, so its entry is removed below.
    if (!record->file_path.empty()) {
        return record_cloud_copy(app, id, std::nullopt);
    }
    RETURN_IF_ERROR(delete_capture(app, id));
    // The entry is gone by now, so the answer is made from the record found at the start.
    record->cloud.reset();
    return std::move(*record);
}

}  // namespace kestrova
