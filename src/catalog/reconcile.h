#pragma once
// The start-up reconciliation: once per run the catalog is brought back in line with the disk.
// Records whose files are gone are dropped (or kept as cloud-only entries while their cloud
// copy lives), capture PNGs under the data folder's "captures/<day>/" and finished recordings
// in the save folder that the catalog does not know are adopted.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog_file.h"
#include "catalog/records.h"
#include "handle/app.h"
#include "system/local_time.h"
#include "system/result.h"

namespace kestrova {

// The folder recordings are saved in, as the settings give it at that moment; absent when the
// settings or the folder cannot be had (recordings are then not looked for).
using RecordingFolderResolver = std::function<std::optional<std::filesystem::path>()>;

// The catalog's records as read, copied only when first changed: a start that finds every file
// in place and nothing to adopt holds the records once, however many there are.
class CatalogDraft {
  public:
    explicit CatalogDraft(SharedRecords read) : read_(std::move(read)) {}
    explicit CatalogDraft(std::vector<CaptureRecord> changed) : changed_(std::move(changed)) {}

    const std::vector<CaptureRecord>& records() const { return changed_ ? *changed_ : *read_; }
    std::vector<CaptureRecord>& change();
    std::vector<CaptureRecord> take() &&;

  private:
    SharedRecords read_;
    std::optional<std::vector<CaptureRecord>> changed_;
};

struct PruneOutcome {
    CatalogDraft kept;
    size_t dropped = 0;
    size_t made_cloud_only = 0;
};

// Keeps a record whose file is there or cannot be examined, and a cloud-only record whose copy
// lives; a record whose file is definitely gone stays as a cloud-only entry while its cloud
// copy lives. Logs each record dropped or changed.
PruneOutcome prune_missing_records(SharedRecords records, SystemTime now);

// The file's last-write time as local RFC 3339 text with its offset (the current time when the
// file's metadata cannot be read).
std::string file_modified_rfc3339(const std::filesystem::path& path);

// Holds the catalog lock for the whole run. The number of records afterwards, or the failure's
// text (the catalog is then left as it was).
Result<size_t, std::string> reconcile_catalog(const App& app,
                                              const RecordingFolderResolver& recording_folder,
                                              SystemTime now = std::chrono::system_clock::now());

// The save folder as `load_settings` and `resolve_save_directory` give it when called; absent
// when either fails. Holds on to the handle, which must outlive it.
RecordingFolderResolver recording_folder_from_settings(App& app);

// The start-up thread's body: one reconciliation and its outcome in the log.
void catalog_startup_thread(const App& app, const RecordingFolderResolver& recording_folder);

// Starts that as a task of the task runtime, without waiting for it; the failure's text ("failed
// to spawn thread") when it cannot start (setup treats that as a start-up failure).
Result<void, std::string> start_catalog_startup_thread(const App& app,
                                                       RecordingFolderResolver recording_folder);

}  // namespace kestrova
