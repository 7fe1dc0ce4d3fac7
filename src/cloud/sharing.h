#pragma once
// Sharing a capture from the catalog: a capture with a cloud copy has its share link copied;
// any other is uploaded, its cloud copy recorded, the chosen link copied to the clipboard,
// its local copy removed unless the settings keep local copies, and the page told.

#include <string>
#include <string_view>

#include "catalog/records.h"
#include "cloud/upload.h"
#include "errors/app_error.h"
#include "settings/settings.h"
#include "system/result.h"

namespace kestrova {

struct App;

struct SharedUpload {
    UploadedCapture upload;
    std::string link;  // the one copied
};

// The one road of every upload of a capture (History's and the after-capture pipeline's): the
// record's file is uploaded only when it is one of the program's own (own_capture_file), its
// cloud copy recorded, the link `settings` choose copied, and, when they keep no local copies
// and the copy was recorded, the local file removed, only ever a copy under the data folder's
// "captures". Failures after the upload that do not end it are logged, beginning "[{tag}]".
Result<SharedUpload, AppError> upload_and_copy(App& app, const CaptureRecord& record,
                                               const CaptureSettings& settings,
                                               std::string_view tag);

// Tells the pages with "kestrova://capture-uploaded"; a failure is logged, not answered.
void announce_upload(App& app, const SharedUpload& shared, std::string_view tag);

// The link now on the clipboard.
Result<std::string, AppError> share_capture(App& app, const std::string& capture_id);

// The blocking-pool body of the upload command.
Result<std::string, AppError> upload_capture_task(App& app, const std::string& capture_id);

}  // namespace kestrova
