#pragma once
// The catalog's operations: each one a whole-file load, change and save of "captures.json"
// under the catalog lock, so callers on any thread need no lock of their own.

#include <cstdint>
#include <optional>
#include <string>

#include "catalog/records.h"
#include "errors/app_error.h"
#include "handle/app.h"
#include "system/local_time.h"
#include "system/result.h"
#include "values/captured_frame.h"

namespace kestrova {

// Newest first: `createdAt` text descending, then `id` descending, both compared byte by byte;
// `offset` records skipped, at most `limit` kept. `total` counts every record.
CapturePage list_captures(const App& app, uint64_t offset, std::optional<uint64_t> limit);

// Puts the records in listing order ahead of the first page (the start-up does, once the
// catalog is reconciled), so that History's first page does not wait for the sort.
void prepare_capture_listing(const App& app);

// How many times the listing has sorted every record since the start: a page after a change
// that keeps the records' order, or appends one, reuses the order it had (tests and benchmarks
// watch this).
uint64_t capture_listing_sorts();

Result<CaptureRecord, AppError> set_capture_favorite(const App& app, const std::string& id,
                                                     bool favorite);

// False for an unknown id. A record whose local file is definitely gone is dropped with its
// thumbnail, unless its cloud copy lives: then it stays as a cloud-only entry. A cloud-only
// record whose copy has expired is dropped. A file that cannot be examined counts as there.
bool capture_present(const App& app, const std::string& id,
                     SystemTime now = std::chrono::system_clock::now());

std::optional<CaptureRecord> find_capture(const App& app, const std::string& id);

// Whether a record's `filePath` is exactly `path` and that file is one of the program's own
// captures or recordings (own_capture_file: present, not a link, no other name). The pages may
// load such a file wherever the user saved it.
bool listed_capture_file(const App& app, const std::string& path);

// Whether the record's local file may be deleted: none, or a name of the program's own
// captures (removable_capture_file). A refusal is "unknown" with the path and logged; the
// caller keeps the record.
Result<void, AppError> check_capture_deletable(const App& app, const CaptureRecord& record);

// Removes the record, saves, then deletes its file and thumbnail. A file that could not be
// deleted (other than one already gone) answers "unknown" with its path; the record stays
// removed. The cloud copy is not touched.
Result<void, AppError> delete_capture(const App& app, const std::string& id);

Result<CaptureRecord, AppError> record_cloud_copy(const App& app, const std::string& id,
                                                  std::optional<CloudCopy> cloud);

// Keeps the record as a cloud-only entry: saves it without its file and thumbnail, then
// deletes both. A file that could not be deleted answers "unknown" with its path.
Result<CaptureRecord, AppError> remove_local_copy(const App& app, const std::string& id);

// Writes the frame's thumbnail first, without the lock (a failure is logged and the record goes
// in without one), then appends an image record. Fails with the save's text.
Result<void, std::string> index_image_capture(const App& app, const std::string& id,
                                              const std::string& file_path,
                                              const std::string& created_at, CaptureSource source,
                                              const CapturedFrame& frame,
                                              std::optional<std::string> title);

// The same for a recording: the thumbnail from its first frame when one is given; the size is
// the recording's, `source` always "region".
Result<void, std::string> index_video_capture(const App& app, const std::string& id,
                                              const std::string& file_path,
                                              const std::string& created_at,
                                              const CapturedFrame* first_frame, uint32_t width,
                                              uint32_t height, uint64_t duration_seconds);

// "capture {} is not in the index"
AppError not_in_index(const std::string& id);

}  // namespace kestrova
