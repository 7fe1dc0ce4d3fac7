#pragma once
// The catalog's operations that reach the cloud service: deleting captures together with
// their uploads, and deleting one capture's upload alone. The catalog lock is taken by each
// inner catalog step on its own and is never held while a request runs.

#include <string>
#include <vector>

#include "catalog/records.h"
#include "errors/app_error.h"
#include "system/result.h"

namespace kestrova {

struct App;

// For each id in order: with `cloud_too`, the record's upload is deleted first (a failure
// keeps the entry and reports it); then the entry is deleted. Failures are items of the
// result.
DeleteResult bulk_delete_captures(App& app, const std::vector<std::string>& ids, bool cloud_too);

// Deletes the record's upload and clears its cloud copy; a cloud-only entry is removed, and
// answered as it was found with no cloud copy.
Result<CaptureRecord, AppError> delete_cloud_copy(App& app, const std::string& id);

}  // namespace kestrova
