#include "catalog/reconcile.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "catalog/captures_in_flight.h"
#include "catalog/catalog.h"
#include "catalog/catalog_file.h"
#include "catalog/cut_off_recording.h"
#include "catalog/presence.h"
#include "catalog/recording_folders.h"
#include "catalog/recording_name.h"
#include "catalog/thumbnail.h"
#include "catalog/video_files.h"
#include "errors/app_error.h"
#include "save/save.h"
#include "settings/settings_file.h"
#include "system/ascii_digits.h"
#include "system/cpu_count.h"
#include "system/local_time.h"
#include "system/log.h"
#include "system/tasks.h"
#include "text/utf8.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// "capture-YYYYMMDD-HHMMSS-mmm" gives "YYYY-MM-DDTHH:MM:SS.mmm" (local, no offset), the digits
// copied as they stand; any other stem gives absent.
std::optional<std::string> capture_name_time(std::string_view stem) {
    constexpr std::string_view kPrefix = "capture-";
    if (!stem.starts_with(kPrefix)) {
        return std::nullopt;
    }
    const std::string_view rest = stem.substr(kPrefix.size());
    if (rest.size() != 19 || rest[8] != '-' || rest[15] != '-' ||
        !all_ascii_digits(rest.substr(0, 8)) || !all_ascii_digits(rest.substr(9, 6)) ||
        !all_ascii_digits(rest.substr(16, 3))) {
        return std::nullopt;
    }
    return fmt::format("{}-{}-{}T{}:{}:{}.{}", rest.substr(0, 4), rest.substr(4, 2),
                       rest.substr(6, 2), rest.substr(9, 2), rest.substr(11, 2), rest.substr(13, 2),
                       rest.substr(16, 3));
}

// One entry of "captures" that cannot be used (a broken or looping link, a folder that
// cannot be listed) is passed over with one line; the others are still looked at.
void skip_entry(const fs::path& path, std::error_code& error) {
    log_error("[catalog] skipped {}: {}", path_display(path), io_error_text(error));
    error.clear();
}

// The PNG files (regular files, not links) one folder level below "captures" whose paths no
// kept record names and that no capture of this run is still indexing, in path order; a failure to
// list "captures" itself ends the reconciliation.
Result<std::vector<fs::path>, std::string> stray_capture_files(
    const fs::path& captures, const std::set<std::string>& known_paths) {
    std::vector<fs::path> candidates;
    std::error_code error;
    const auto failed = [&error] { return unexpected(io_error_text(error)); };
    for (fs::directory_iterator day(captures, error), end; !error && day != end;
         day.increment(error)) {
        const fs::file_status status = day->symlink_status(error);
        if (error) {
            skip_entry(day->path(), error);
            continue;
        }
        // A linked day folder could hold any pictures of the user's: they would be adopted and
        // then deletable from History.
        if (fs::is_symlink(status)) {
            log_error("[catalog] skipped {}: it is a symbolic link", path_display(day->path()));
            continue;
        }
        if (!fs::is_directory(status)) {
            continue;
        }
        for (fs::directory_iterator file(day->path(), error); !error && file != end;
             file.increment(error)) {
            const fs::path& path = file->path();
            // Only a regular file itself: a FIFO or a device would stall the decoder, and History
            // acts on no link (own_capture_file), so an adopted link could never be deleted.
            std::error_code kind_error;
            if (path.extension() == ".png" &&
                fs::is_regular_file(file->symlink_status(kind_error)) &&
                !known_paths.contains(path_display(path)) && !capture_in_flight(path)) {
                candidates.push_back(path);
            }
        }
        if (error) {
            skip_entry(day->path(), error);
        }
    }
    if (error) {
        return failed();
    }
    std::sort(candidates.begin(), candidates.end());
    return candidates;
}

// `buffers` and `picture` are the calling thread's, used again for each picture it adopts.
// The picture is read straight into its thumbnail's pixels: only its size is kept of it.
Result<CaptureRecord, std::string> adopted_image(const App& app, const fs::path& path,
                                                 PngRowBuffers& buffers, ReducedPicture& picture) {
    const std::string stem = path.stem().string();
    // A path that is not valid UTF-8 could not be followed back from its stored text.
    if (!is_valid_utf8(stem) || !is_valid_utf8(path.native())) {
        return unexpected(std::string("file has no usable name"));
    }
    RETURN_IF_ERROR(decode_png_reduced(path, buffers, picture));
    CaptureRecord record;
    record.id = stem;
    record.kind = CaptureKind::Image;
    record.file_path = path.native();
    // Every usable CPU is already adopting a picture of its own (adopt_images).
    if (auto thumbnail = write_thumbnail(app, stem, picture.thumbnail, EncodeThreads::Calling,
                                         ThumbnailFlush::Later)) {
        record.thumbnail_path = std::move(*thumbnail);
    }
    record.width = picture.size.width;
    record.height = picture.size.height;
    record.created_at = capture_name_time(stem).value_or(file_modified_rfc3339(path));
    record.source = CaptureSource::Screen;
    return record;
}

// Each candidate is decoded and gets its thumbnail on its own, so they are adopted on every
// core at once; the records join in the candidates' order.
size_t adopt_images(const App& app, const std::vector<fs::path>& candidates,
                    std::vector<CaptureRecord>& records) {
    std::vector<std::optional<Result<CaptureRecord, std::string>>> results(candidates.size());
    std::atomic<size_t> next{0};
    const auto adopt_next = [&] {
        PngRowBuffers buffers;
        ReducedPicture picture;
        for (size_t i = next++; i < candidates.size(); i = next++) {
            results[i].emplace(adopted_image(app, candidates[i], buffers, picture));
        }
    };
    const size_t cores = usable_cpu_count();
    std::vector<std::thread> helpers;
    for (size_t i = 1; i < std::min(cores, candidates.size()); ++i) {
        try {
            helpers.emplace_back(adopt_next);
        } catch (const std::system_error&) {
            break;  // fewer threads; this one takes what is left
        }
    }
    adopt_next();
    for (std::thread& helper : helpers) {
        helper.join();
    }

    size_t adopted = 0;
    for (size_t i = 0; i < candidates.size(); ++i) {
        auto& record = *results[i];
        if (!record) {
            log_error("[catalog] could not adopt {}: {}", path_display(candidates[i]),
                      record.error());
            continue;
        }
        records.push_back(std::move(*record));
        ++adopted;
    }
    return adopted;
}

// Whether a recording of this run is still being finished into `path`: the marker names it (by
// its temporary name) from before its file is made until it is indexed, and the recorder
// indexes it itself. Read again for each file, under the catalog lock, so that a recording
// begun and finished while the walk runs is left to its recorder as well.
bool recorder_still_holds(const App& app, const fs::path& path) {
    const fs::path temporary = recording_temporary_path(path);
    const std::vector<fs::path> in_progress = recordings_in_progress(app);
    return std::any_of(in_progress.begin(), in_progress.end(), [&](const fs::path& marked) {
        return marked == path || marked == temporary;
    });
}

// Finished recordings in the save folder that no record names by id and that no recording of
// this run is still finishing; a folder that cannot be listed gives none.
std::vector<CaptureRecord> stray_recordings(const App& app, const fs::path& folder,
                                            const std::vector<CaptureRecord>& records) {
    std::unordered_set<std::string_view> ids;
    ids.reserve(records.size());
    for (const CaptureRecord& record : records) {
        ids.insert(record.id);
    }
    std::vector<CaptureRecord> prepared;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const fs::path& path = entry->path();
        const std::string stem = path.stem().string();
        // History acts on no link (own_capture_file): an adopted one could never be deleted.
        std::error_code kind_error;
        if (!is_valid_utf8(stem) || !is_valid_utf8(path.native()) || !stem.starts_with("video-") ||
            path.extension() != ".mp4" || entry->is_symlink(kind_error) || ids.contains(stem)) {
            continue;
        }
        const std::optional<Mp4Info> info = mp4_duration(path);
        if (!info) {
            log_info("[catalog] {} is not a finished MP4; left alone", path.native());
            continue;
        }
        if (recorder_still_holds(app, path)) {
            continue;
        }
        CaptureRecord record;
        record.id = stem;
        record.kind = CaptureKind::Video;
        record.duration_seconds = info->duration_seconds;
        record.file_path = path.native();
        record.width = info->width;
        record.height = info->height;
        record.created_at = video_created_at(stem).value_or(file_modified_rfc3339(path));
        record.source = CaptureSource::Region;
        prepared.push_back(std::move(record));
    }
    return prepared;
}

}  // namespace

std::vector<CaptureRecord>& CatalogDraft::change() {
    if (!changed_) {
        changed_ = records_to_change(read_);
    }
    return *changed_;
}

std::vector<CaptureRecord> CatalogDraft::take() && {
    // Not a conditional expression: with the shared records as its other branch, it would copy
    // the changed ones too.
    if (changed_) {
        return std::move(*changed_);
    }
    return *read_;
}

PruneOutcome prune_missing_records(SharedRecords records, SystemTime now) {
    // The records up to the first one that changes are copied only then.
    std::optional<std::vector<CaptureRecord>> kept;
    size_t dropped = 0;
    size_t made_cloud_only = 0;
    for (auto record = records->begin(); record != records->end(); ++record) {
        const auto begin_changes = [&] {
            if (!kept) {
                kept.emplace(records->begin(), record);
            }
        };
        const bool cloud_live = record->cloud && cloud_copy_live(*record->cloud, now);
        if (!record->file_path.empty()) {
            if (local_file_state(record->file_path) != LocalFileState::Gone) {
                if (kept) {
                    kept->push_back(*record);
                }
                continue;
            }
            if (cloud_live) {
                log_info("[catalog] {}: file is gone; keeping its cloud copy", record->id);
                begin_changes();
                kept->push_back(*record);
                kept->back().file_path.clear();
                ++made_cloud_only;
                continue;
            }
        } else if (cloud_live) {
            if (kept) {
                kept->push_back(*record);
            }
            continue;
        }
        log_info("[catalog] dropping {}: file is gone and no live cloud copy", record->id);
        begin_changes();
        ++dropped;
    }
    return {kept ? CatalogDraft(std::move(*kept)) : CatalogDraft(std::move(records)), dropped,
            made_cloud_only};
}

std::string file_modified_rfc3339(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        return local_rfc3339(info.st_mtim.tv_sec, static_cast<uint32_t>(info.st_mtim.tv_nsec));
    }
    return local_rfc3339(std::chrono::system_clock::now());
}

Result<size_t, std::string> reconcile_catalog(const App& app,
                                              const RecordingFolderResolver& recording_folder,
                                              SystemTime now) {
    const std::lock_guard lock(catalog_lock());
    PruneOutcome pruned = prune_missing_records(read_catalog(app), now);
    CatalogDraft& records = pruned.kept;

    if (app.folders.data.empty()) {
        return unexpected(std::string("the app local data folder is not known"));
    }
    size_t adopted = 0;
    const fs::path captures = app.folders.data / "captures";
    std::error_code error;
    if (fs::is_directory(captures, error)) {
        std::set<std::string> known_paths;
        for (const CaptureRecord& record : records.records()) {
            known_paths.insert(record.file_path);
        }
        auto candidates = stray_capture_files(captures, known_paths);
        RETURN_IF_ERROR(candidates);
        if (!candidates->empty()) {
            adopted += adopt_images(app, *candidates, records.change());
            flush_thumbnails(app);
        }
    }

    if (const std::optional<fs::path> folder =
            recording_folder ? recording_folder() : std::nullopt) {
        // The current save folder is one the program adopts recordings from: loose names it
        // adopted there, now or in an earlier run, stay its own once the save folder changes.
        remember_recording_folder(app, *folder);
        for (CaptureRecord& record : stray_recordings(app, *folder, records.records())) {
            log_info("[catalog] adopting recording {}", record.id);
            records.change().push_back(std::move(record));
            ++adopted;
        }
    }

    if (pruned.dropped == 0 && pruned.made_cloud_only == 0 && adopted == 0) {
        return records.records().size();
    }
    const size_t total = records.records().size();
    RETURN_IF_ERROR(save_catalog(app, std::move(records).take()));
    log_info("[catalog] reconciled: {} dropped, {} adopted, {} total", pruned.dropped, adopted,
             total);
    return total;
}

RecordingFolderResolver recording_folder_from_settings(App& app) {
    App* handle = &app;
    return [handle]() -> std::optional<fs::path> {
        const auto settings = load_settings(*handle);
        if (!settings) {
            return std::nullopt;
        }
        auto folder = resolve_save_directory(handle->folders, *settings);
        return folder ? std::optional<fs::path>(std::move(*folder)) : std::nullopt;
    };
}

void catalog_startup_thread(const App& app, const RecordingFolderResolver& recording_folder) {
    const auto count = reconcile_catalog(app, recording_folder);
    if (count) {
        prepare_capture_listing(app);
        log_info("[catalog] {} captures indexed", *count);
    } else {
        log_error("[catalog] reconcile failed: {}", count.error());
    }
}

Result<void, std::string> start_catalog_startup_thread(const App& app,
                                                       RecordingFolderResolver recording_folder) {
    const App* handle = &app;
    RETURN_IF_ERROR(app.tasks->spawn([handle, recording_folder = std::move(recording_folder)] {
        catalog_startup_thread(*handle, recording_folder);
    }));
    return {};
}

}  // namespace kestrova
