/*
 * Names a finished capture, runs the one action the settings choose, and brings an action's
 * failure to a single place that logs it and shows "main". Actions that keep a file write it first
 * and index it afterwards, using the instant's id as it stands after writing, since a name clash
 * may have moved it on. Files written into the day's folder are marked as in flight from before
 * they appear until indexing has been tried, which keeps the start-up reconciliation from adopting
 * them meanwhile.
 */
#include "capture/pipeline.h"

#include <array>
#include <filesystem>

#include "catalog/captures_in_flight.h"
#include "catalog/catalog.h"
#include "clipboard/clipboard.h"
#include "cloud/sharing.h"
#include "events/events.h"
#include "handle/app.h"
#include "handle/main_window.h"
#include "png/png.h"
#include "save/save.h"
#include "settings/settings_file.h"
#include "system/log.h"
#include "system/private_files.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// Indexes by the enum's numeric value, so the list must keep the enum's order; a value past the
// end throws std::out_of_range.
std::string_view action_value_name(AfterCaptureAction action) {
    static constexpr std::array<std::string_view, 5> kNames{"OpenEditor", "CopyImageToClipboard",
                                                            "SaveLocally", "UploadAndCopyShareLink",
                                                            "UploadAndCopyDirectLink"};
    return kNames.at(static_cast<size_t>(action));
}

Result<void, AppError> emitted(const ShellResult& result) {
    if (!result) {
        return unexpected(app_error_unknown(result.error()));
    }
    return {};
}

bool in_catalog(const App& app, const std::string& id) {
    return find_capture(app, id).has_value();
}

ClipboardFacility* clipboard_of(const App& app) {
    return app.clipboard;
}

// `instant` is taken by reference because writing the file may change its id; the event below must
// carry the final one.
Result<void, AppError> open_in_editor(App& app, CaptureInstant& instant, const CapturedFrame& frame,
                                      const CaptureMeta& meta, bool keep_local) {
    auto path = capture_output_paths(app, instant, frame, !keep_local);
    RETURN_IF_ERROR(path);
    // Without `keep_local` the picture sits in the cache, which is emptied at the next start, so
    // no record is made that would outlive its file.
    if (keep_local) {
        index_finished_capture(app, instant, *path, meta, frame);
    }
    auto sent = emitted(emit_capture_completed(
        *app.shell,
        CaptureCompletedPayload{instant.id, *path, frame.width, frame.height, meta.scale_factor,
                                meta.monitor_id, instant.created_at}));
    // Returning before the window is shown loses nothing: finish_capture shows "main" for a
    // failure too.
    if (!sent) {
        return sent;
    }
    log_info("[{}] capture-completed emitted; showing editor", meta.tag);
    show_main_window(app);
    return {};
}

// Leaves neither a file nor a catalog record; the id only accompanies the picture to the
// clipboard.
Result<void, AppError> copy_to_clipboard(App& app, const CaptureInstant& instant,
                                         CapturedFrame frame, const CaptureMeta& meta) {
    ClipboardFacility* clipboard = clipboard_of(app);
    if (!clipboard) {
        return unexpected(app_error_message(ErrorCode::Clipboard, "no clipboard"));
    }
    auto copied = copy_image_to_clipboard(*clipboard, instant.id, std::move(frame));
    if (!copied) {
        return unexpected(app_error_from(ErrorCode::Clipboard, copied.error()));
    }
    log_info("[{}] copied to clipboard", meta.tag);
    return {};
}

Result<void, AppError> save_locally(App& app, const CaptureInstant& instant,
                                    const CapturedFrame& frame, const CaptureMeta& meta) {
    // The save folder and its compression are read anew, as the save's own step.
    auto current = load_settings(app);
    RETURN_IF_ERROR(current);
    // The folder and compression come from `current`, so a settings change made since
    // finish_capture loaded its own copy already applies to this save.
    auto path = write_capture_file(app.folders, *current, instant.id, frame);
    RETURN_IF_ERROR(path);
    index_finished_capture(app, instant, *path, meta, frame);
    log_info("[{}] saved locally: {}", meta.tag, *path);
    return {};
}

// Serves both upload actions; the settings handed on to the upload still tell which of the two was
// chosen.
Result<void, AppError> upload_and_copy_link(App& app, const CaptureSettings& settings,
                                            CaptureInstant& instant, const CapturedFrame& frame,
                                            const CaptureMeta& meta) {
    auto path = capture_output_paths(app, instant, frame, false);
    RETURN_IF_ERROR(path);
    // Indexed before the upload, so a failed upload still leaves the capture on disk and in the
    // catalog.
    index_finished_capture(app, instant, *path, meta, frame);
    // Filled in from the values at hand instead of being read back from the catalog, because a
    // failed indexing is only logged and must not stop the upload.
    CaptureRecord record;
    record.id = instant.id;
    record.kind = CaptureKind::Image;
    record.file_path = *path;
    record.title = meta.window_title;
    auto shared = upload_and_copy(app, record, settings, meta.tag);
    RETURN_IF_ERROR(shared);
    log_info("[{}] uploaded and copied {}", meta.tag, shared->link);
    announce_upload(app, *shared, meta.tag);
    return {};
}

}  // namespace

Result<void, AppError> finish_capture(App& app, CapturedFrame frame, const CaptureMeta& meta) {
    // The lambda lets every early return below, a failed settings load included, land in the one
    // failure branch after it.
    auto outcome = [&]() -> Result<void, AppError> {
        auto settings = load_settings(app);
        RETURN_IF_ERROR(settings);
        // The id is checked against the catalog here; a clash with a file on disk only shows up
        // when the file is placed.
        CaptureInstant instant =
            capture_instants().next(std::chrono::system_clock::now(),
                                    [&app](const std::string& id) { return in_catalog(app, id); });
        log_info("[{}] after_action = {}; capture id = {}; {}x{}", meta.tag,
                 action_value_name(settings->after_capture_action), instant.id, frame.width,
                 frame.height);
        switch (settings->after_capture_action) {
            case AfterCaptureAction::OpenEditor:
                return open_in_editor(app, instant, frame, meta, settings->keep_local);
            case AfterCaptureAction::CopyImageToClipboard:
                // The one action that gives the frame away. The others borrow it, as they need its
                // pixels or size for writing and indexing.
                return copy_to_clipboard(app, instant, std::move(frame), meta);
            case AfterCaptureAction::SaveLocally:
                return save_locally(app, instant, frame, meta);
            case AfterCaptureAction::UploadAndCopyShareLink:
            case AfterCaptureAction::UploadAndCopyDirectLink:
                return upload_and_copy_link(app, *settings, instant, frame, meta);
        }
        // Reached only by a value that matches none of the cases; it counts as success.
        return {};
    }();
    if (!outcome) {
        log_error("[{}] {}", meta.tag, app_error_text(outcome.error()));
        show_main_window(app);
        return outcome;
    }
    return {};
}

// On success with `editor_only` false the file is still marked as in flight, and the caller must
// follow with index_finished_capture to lift the mark.
Result<std::string, AppError> capture_output_paths(const App& app, CaptureInstant& instant,
                                                   const CapturedFrame& frame, bool editor_only) {
    const fs::path folder = editor_only ? app.folders.cache / "editor-sessions"
                                        : app.folders.data / "captures" / instant.day_folder;
    if (auto made = create_private_folders(folder); !made) {
        return unexpected(app_error_with_path(ErrorCode::FolderCreate, folder, made.error()));
    }
    // Checked before the costly encoding. Later attempts change only the number in the file name,
    // so the check is not repeated for them.
    if (auto refused = unrecordable_path(folder / (instant.id + ".png"))) {
        return unexpected(std::move(*refused));
    }
    auto png = encode_png(frame, CompressionChoice::Default);
    if (!png) {
        return unexpected(app_error_from(ErrorCode::PngEncode, format_capture_error(png.error())));
    }
    // The editor's copy lives only until the next start, so it is not flushed to disk; the
    // rename still keeps a crash from leaving half a picture under its name.
    auto staged = StagedFile::create(
        folder, std::string_view(reinterpret_cast<const char*>(png->data()), png->size()),
        WriteOptions{.placement = Placement::CreateNew, .flush = !editor_only});
    // The picture is encoded and staged once; the attempts below only try to give the same staged
    // file a name. No final name has been tried yet, so the error reports the first candidate.
    if (!staged) {
        return unexpected(app_error_with_path(ErrorCode::FileWrite, folder / (instant.id + ".png"),
                                              staged.error()));
    }
    // A file already under the name (a capture the catalog lost or never indexed) is never
    // replaced: the capture takes the id's next number instead.
    for (int attempt = 1; attempt <= kMaxSaveNameAttempts; ++attempt) {
        // Rebuilt each round, as take_next_id changes the id. If "{stem}.png" exists on disk and
        // the catalog holds "{stem}-2", the second round tries "{stem}-3.png".
        const fs::path file = folder / (instant.id + ".png");
        // Until index_finished_capture, the start-up reconciliation leaves the file to us.
        if (!editor_only) {
            // The mark has to come before the placing: set afterwards, it would leave a moment in
            // which the reconciliation could find the file unmarked and adopt it.
            begin_capture_in_flight(file);
        }
        auto placed = staged->place(file);
        if (placed) {
            return path_display(file);
        }
        // This name was not won, so its mark is lifted before another name is tried or the error
        // is returned.
        end_capture_in_flight(file);
        // Only a name clash is worth another round; a failure such as a full disk would not be
        // cured by a new number.
        if (placed.error() != std::errc::file_exists) {
            return unexpected(app_error_with_path(ErrorCode::FileWrite, file, placed.error()));
        }
        // Skips numbers the catalog holds, while the next placing tests the disk, so the final id
        // is free in both.
        take_next_id(instant, [&app](const std::string& id) { return in_catalog(app, id); });
    }
    return unexpected(
        app_error_with_path(ErrorCode::NoFreeName, folder, "no free name for " + instant.stem));
}

void index_finished_capture(const App& app, const CaptureInstant& instant, const std::string& path,
                            const CaptureMeta& meta, const CapturedFrame& frame) {
    const auto indexed = index_image_capture(app, instant.id, path, instant.created_at, meta.source,
                                             frame, meta.window_title);
    // Lifted only after the indexing attempt, so that the record exists before the reconciliation
    // may look at the file. It is lifted on failure too, which leaves an unindexed file open to
    // adoption.
    end_capture_in_flight(path);
    if (!indexed) {
        log_error("[{}] could not index {}: {}", meta.tag, instant.id, indexed.error());
    }
}

void clear_cache_folder(const App& app, const std::string& name) {
    const fs::path folder = app.folders.cache / name;
    std::error_code error;
    // symlink_status looks at the entry itself, so a link whose target is gone still counts as
    // present and is removed. std::filesystem::remove_all likewise deletes a link without
    // following it.
    if (!fs::exists(fs::symlink_status(folder, error))) {
        return;
    }
    fs::remove_all(folder, error);
    if (error) {
        log_error("[capture] could not clear {}: {}", path_display(folder), io_error_text(error));
    }
}

// Belongs at start-up, before captures are taken: the folder is shared by all runs, so a later
// call would also delete pictures the editor has been given in this run.
void clear_editor_sessions(const App& app) {
    clear_cache_folder(app, "editor-sessions");
}

}  // namespace kestrova
