#pragma once
// "captures.json": the catalog lock, and reading and writing the whole file.
//
// Every load-change-save of the file happens under `catalog_lock()`; `load_catalog` and
// `save_catalog` do not take it themselves, so that one operation can hold it from its load to
// its save. The lock is never held across a network call.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "catalog/records.h"
#include "errors/app_error.h"
#include "handle/app.h"
#include "system/result.h"

namespace kestrova {

std::mutex& catalog_lock();

// The app local data folder joined with "captures.json".
Result<std::filesystem::path, std::string> catalog_index_path(const App& app);

using SharedRecords = std::shared_ptr<const std::vector<CaptureRecord>>;

// Never fails: a missing file is an empty catalog; a file that cannot be read or parsed is an
// empty catalog with an ERROR line. A version of the file that cannot be parsed is parsed and
// logged once, then known by its identity (inode, size, times) until it changes. An unparsable file
// is first kept aside as "captures.json.unreadable-<its last-write time>" (once per version of it),
// so that the next save, which replaces it, loses nothing. A file that cannot be read (anything but
// its absence: no permission, an I/O error, a FIFO, too large) or whose copy could not be made is
// never replaced: until a load on the same thread reads it again, every save answers why.
std::vector<CaptureRecord> load_catalog(const App& app);

// What the user is to be told of the last unparsable catalog (its kept copy's path and why),
// once, when that catalog is this handle's: none when there is nothing new to tell.
std::optional<AppError> take_catalog_notice(const App& app);

// The same records without a copy. The file is examined at every call; while it is still the
// very file this process last read or wrote (same inode, size and times), its parsed records
// are used again instead of being parsed anew.
SharedRecords read_catalog(const App& app);

// For a load-change-save under the catalog lock: the records `read` (what read_catalog gave)
// as a list to change and save. When nothing but `read` and the memory of the parsed file holds
// them (no page is being answered from them), they are taken over instead of copied, and
// `read` is left empty; the file is then parsed anew should the save not happen.
std::vector<CaptureRecord> records_to_change(const SharedRecords& read);

// Writes the pretty form, a piece at a time as it is made (the text of a large catalog is never
// held whole), through a temporary file in the same folder that is flushed and then
// renamed over "captures.json" (a symbolic link there is replaced, its target never written), so a
// crash leaves either the old or the new catalog. Refused after a load that found the file
// unreadable.
Result<void, std::string> save_catalog(const App& app, std::vector<CaptureRecord> records);

}  // namespace kestrova
