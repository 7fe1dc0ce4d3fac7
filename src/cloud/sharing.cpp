/*
 * Turns a catalog record into a link on the clipboard. A record with a cloud copy only has its
 * link copied; for any other, upload_and_copy sends the file, records the cloud copy, copies the
 * link and may then remove the local file. Removal comes last, so that a failure before it leaves
 * the file in place. A failed upload or clipboard copy ends the run with an error, while failures
 * to record, remove or announce are only logged.
 */
#include "cloud/sharing.h"

#include "catalog/capture_files.h"
#include "catalog/catalog.h"
#include "catalog/catalog_file.h"
#include "clipboard/clipboard.h"
#include "cloud/upload.h"
#include "events/events.h"
#include "handle/app.h"
#include "settings/settings_file.h"
#include "system/log.h"
#include "system/private_files.h"

namespace kestrova {
namespace {

Result<void, AppError> copy_link(App& app, const std::string& link) {
    if (!app.clipboard) {
        return unexpected(app_error_from(ErrorCode::Clipboard, "no clipboard"));
    }
    if (auto copied = copy_link_to_clipboard(*app.clipboard, link); !copied) {
        return unexpected(app_error_from(ErrorCode::Clipboard, copied.error()));
    }
    return {};
}

// Only the program's own capture or recording is read for an upload, and only the file that
// was checked: it is opened once here and every read is of that file.
Result<UploadFile, AppError> open_uploadable(const App& app, const CaptureRecord& record) {
    // An error refuses the upload with its text, and Missing becomes the usual "no such file"
    // error. open_upload_file then checks the file again on the descriptor, since the path can
    // change between the two calls.
    auto own = own_capture_file(app, record.file_path);
    if (!own) {
        return unexpected(app_error_with_path(ErrorCode::Unknown, record.file_path,
                                              "not uploaded: " + own.error()));
    }
    if (*own == OwnFile::Missing) {
        return unexpected(
            app_error_with_path(ErrorCode::FileMissing, record.file_path,
                                std::make_error_code(std::errc::no_such_file_or_directory)));
    }
    return open_upload_file(record.file_path);
}

// A recording is passed on as an open file and streamed, while an image is first read whole into
// memory, up to kMediaFileLimit.
Result<UploadedCapture, AppError> upload_record(App& app, const CaptureRecord& record) {
    auto file = open_uploadable(app, record);
    RETURN_IF_ERROR(file);
    if (record.kind == CaptureKind::Video) {
        std::optional<std::string> thumbnail;
        // A thumbnail that is not the program's own, or cannot be opened or read, is left out and
        // the recording is uploaded without it.
        if (record.thumbnail_path && own_thumbnail_file(app, record.id, *record.thumbnail_path)) {
            if (const auto opened = open_upload_file(*record.thumbnail_path)) {
                if (auto read = read_upload_file(*opened, kMediaFileLimit)) {
                    thumbnail = std::move(*read);
                }
            }
        }
        return upload_video(app, record.id, *file, record.width, record.height,
                            record.duration_seconds.value_or(0), thumbnail);
    }
    auto png = read_upload_file(*file, kMediaFileLimit);
    RETURN_IF_ERROR(png);
    return upload_image(app, record.id, *png, record.title);
}

// Only the program's own copies under "captures" in the data folder are ever removed; a file
// in the user's save folder stays where the user put it.
bool private_capture_copy(const App& app, const std::string& file_path) {
    std::error_code error;
    // Both paths are resolved first, so the comparison below sees them without links or ".."
    // parts. weakly_canonical accepts a path whose last parts do not exist; an error counts as
    // "not private", which keeps the file.
    const auto file = std::filesystem::weakly_canonical(file_path, error);
    if (error) {
        return false;
    }
    const auto captures = std::filesystem::weakly_canonical(app.folders.data / "captures", error);
    if (error) {
        return false;
    }
    // Compared by path parts, not by characters. With captures at /data/captures,
    // /data/captures/a.png gives "a.png" and passes; /data/captures-old/a.png gives
    // "../captures-old/a.png" and the folder itself gives ".", and both are refused.
    const auto relative = file.lexically_relative(captures);
    return !relative.empty() && *relative.begin() != ".." && *relative.begin() != ".";
}

}  // namespace

Result<SharedUpload, AppError> upload_and_copy(App& app, const CaptureRecord& record,
                                               const CaptureSettings& settings,
                                               std::string_view tag) {
    auto upload = upload_record(app, record);
    RETURN_IF_ERROR(upload);
    // The direct link needs both the setting and an answer that holds one; otherwise the share
    // link is used.
    const std::string link =
        settings.after_capture_action == AfterCaptureAction::UploadAndCopyDirectLink &&
                upload->direct_url
            ? *upload->direct_url
            : upload->share_url;
    auto recorded = record_cloud_copy(
        app, record.id,
        CloudCopy{upload->id, upload->share_url, upload->expires_at, upload->thumb_url});
    if (!recorded) {
        log_error("[{}] could not record the upload of {}: {}", tag, record.id,
                  app_error_text(recorded.error()));
    }
    // A clipboard failure returns before the removal, so the local file stays. If the cloud copy
    // was recorded, the next share_capture copies the share link without a new upload.
    RETURN_IF_ERROR(copy_link(app, link));
    // Without a recorded cloud copy the local file is the only way back to the capture.
    if (!settings.keep_local && recorded) {
        if (!private_capture_copy(app, record.file_path)) {
            log_info("[{}] kept {}: files outside the program's captures folder are not removed",
                     tag, record.file_path);
        } else if (auto removed = remove_local_copy(app, record.id); !removed) {
            log_error("[{}] could not remove the local copy of {}: {}", tag, record.id,
                      app_error_text(removed.error()));
        }
    }
    return SharedUpload{std::move(*upload), link};
}

void announce_upload(App& app, const SharedUpload& shared, std::string_view tag) {
    if (!app.shell) {
        return;
    }
    const UploadedCapture& upload = shared.upload;
    if (auto emitted = emit_capture_uploaded(
            *app.shell, CaptureUploadedPayload{upload.id, upload.share_url, upload.direct_url,
                                               shared.link, upload.expires_at});
        !emitted) {
        // The upload and the copy are done; the page only misses its notice.
        log_error("[{}] could not announce the upload: {}", tag, emitted.error());
    }
}

Result<std::string, AppError> share_capture(App& app, const std::string& capture_id) {
    std::optional<CaptureRecord> record;
    for (auto& candidate : load_catalog(app)) {
        if (candidate.id == capture_id) {
            record = std::move(candidate);
            break;
        }
    }
    if (!record) {
        return unexpected(not_in_index(capture_id));
    }
    // The share link is copied here whatever the settings say, and neither the settings nor the
    // local file are read.
    if (record->cloud) {
        RETURN_IF_ERROR(copy_link(app, record->cloud->share_url));
        return record->cloud->share_url;
    }
    auto settings = load_settings(app);
    RETURN_IF_ERROR(settings);
    auto shared = upload_and_copy(app, *record, *settings, "sharing");
    RETURN_IF_ERROR(shared);
    log_info("[sharing] {} uploaded; copied {}", capture_id, shared->link);
    announce_upload(app, *shared, "sharing");
    return shared->link;
}

Result<std::string, AppError> upload_capture_task(App& app, const std::string& capture_id) {
    return share_capture(app, capture_id);
}

}  // namespace kestrova
