#pragma once
// Whether a record's local file and cloud copy are still there.

#include <string>

#include "catalog/records.h"
#include "system/local_time.h"

namespace kestrova {

// Gone only on a definite answer: a non-file stands at the path, or the path is not found
// while its folder is there. Any other failure to look (a drive not mounted, no permission)
// is Unknown, and an unknown file is never dropped.
enum class LocalFileState { Present, Gone, Unknown };

LocalFileState local_file_state(const std::string& file_path);

// A cloud copy lives while its expiry is absent, not valid RFC 3339 text, or later than `now`.
bool cloud_copy_live(const CloudCopy& copy, SystemTime now);

}  // namespace kestrova
