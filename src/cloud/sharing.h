#pragma once
// Sharing a capture from the catalog: a capture with a cloud copy has its share link copied;
// any other is uploaded, its cloud copy recorded, the chosen link copied to the clipboard,
// its local copy removed unless the settings keep local copies, and the page told.

#include <string>

#include "errors/app_error.h"
#include "system/result.h"

namespace kestrova {

struct App;

// The link now on the clipboard.
Result<std::string, AppError> share_capture(App& app, const std::string& capture_id);

// The blocking-pool body of the upload command.
Result<std::string, AppError> upload_capture_task(App& app, const std::string& capture_id);

}  // namespace kestrova
