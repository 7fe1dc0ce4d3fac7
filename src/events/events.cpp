/*
 * Turns each payload into a JSON value and hands it to the shell under the event's name. The
 * serializers are separate from the emitters and touch no shell, so a payload's JSON can be had
 * without sending anything. The emitters add no retry or logging: the shell's result goes straight
 * back to the caller, who decides what a failure means. No state is kept between calls.
 */
#include "events/events.h"

#include <cmath>

namespace kestrova {
namespace {

using Json = nlohmann::ordered_json;

// Keeps the key in the object with null for an absent value, so a page can tell "none" from an
// empty string, which stays "".
Json optional_text(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

// JSON has no notation for infinity or not-a-number, so both become null here: 1.5 stays 1.5,
// while a division by zero upstream arrives as null.
Json finite_or_null(double value) {
    return std::isfinite(value) ? Json(value) : Json(nullptr);
}

}  // namespace

// The order of the assignments is the order of the keys in the output, here and in the serializers
// below; moving a line changes the exact JSON.
Json serialize_hotkey_status(const HotkeyStatus& status) {
    Json json = Json::object();
    json["action"] = std::string(enum_name(status.action));
    json["shortcut"] = status.shortcut;
    json["status"] = std::string(enum_name(status.status));
    json["message"] = optional_text(status.message);
    return json;
}

// nlohmann::json finds this overload by argument-dependent lookup, which lets a container of
// statuses convert to an array without a loop. It replaces whatever the target held.
void to_json(Json& json, const HotkeyStatus& status) {
    json = serialize_hotkey_status(status);
}

Json serialize_capture_completed(const CaptureCompletedPayload& payload) {
    Json json = Json::object();
    json["id"] = payload.id;
    json["filePath"] = payload.file_path;
    json["width"] = payload.width;
    json["height"] = payload.height;
    json["scaleFactor"] = finite_or_null(payload.scale_factor);
    json["monitorId"] = payload.monitor_id;
    json["createdAt"] = payload.created_at;
    json["afterAction"] = "open-editor";
    return json;
}

Json serialize_capture_uploaded(const CaptureUploadedPayload& payload) {
    Json json = Json::object();
    json["id"] = payload.id;
    json["shareUrl"] = payload.share_url;
    json["directUrl"] = optional_text(payload.direct_url);
    json["copiedUrl"] = payload.copied_url;
    json["expiresAt"] = optional_text(payload.expires_at);
    return json;
}

Json serialize_upload_progress(const UploadProgressPayload& payload) {
    Json json = Json::object();
    json["id"] = payload.id;
    json["sent"] = payload.sent;
    json["total"] = payload.total;
    return json;
}

Json serialize_update_available(const UpdateInfo& update) {
    Json json = Json::object();
    json["version"] = update.version;
    json["notes"] = optional_text(update.notes);
    return json;
}

Json serialize_video_saved(const VideoSavedPayload& payload) {
    Json json = Json::object();
    json["path"] = payload.path;
    json["seconds"] = payload.seconds;
    json["bytes"] = payload.bytes;
    return json;
}

ShellResult emit_hotkey_status_event(Shell& shell, const HotkeyStatus& status) {
    return shell.emit(kHotkeyStatusEvent, serialize_hotkey_status(status));
}
// The event's name is the whole message, so the payload is null.
ShellResult emit_navigate_settings(Shell& shell) {
    return shell.emit(kNavigateSettingsEvent, nullptr);
}
ShellResult emit_navigate_history(Shell& shell) {
    return shell.emit(kNavigateHistoryEvent, nullptr);
}
ShellResult emit_capture_completed(Shell& shell, const CaptureCompletedPayload& payload) {
    return shell.emit(kCaptureCompletedEvent, serialize_capture_completed(payload));
}
ShellResult emit_capture_uploaded(Shell& shell, const CaptureUploadedPayload& payload) {
    return shell.emit(kCaptureUploadedEvent, serialize_capture_uploaded(payload));
}
// This payload comes from serialize_app_error, which leaves "path" out when there is none instead
// of writing null as optional_text does, so a listener must expect the key to be missing.
ShellResult emit_capture_error(Shell& shell, const AppError& error) {
    return shell.emit(kCaptureErrorEvent, serialize_app_error(error));
}
ShellResult emit_upload_progress(Shell& shell, const UploadProgressPayload& payload) {
    return shell.emit(kUploadProgressEvent, serialize_upload_progress(payload));
}
ShellResult emit_update_available(Shell& shell, const UpdateInfo& update) {
    return shell.emit(kUpdateAvailableEvent, serialize_update_available(update));
}
nlohmann::ordered_json serialize_video_started(uint64_t started_at_unix_ms) {
    // Parentheses matter: braces could make nlohmann::json build a one-element array.
    // 1700000000000 goes out as that bare integer, without passing through a double.
    return Json(started_at_unix_ms);
}
ShellResult emit_video_started(Shell& shell, uint64_t started_at_unix_ms) {
    return shell.emit(kVideoStartedEvent, serialize_video_started(started_at_unix_ms));
}
ShellResult emit_video_saved(Shell& shell, const VideoSavedPayload& payload) {
    return shell.emit(kVideoSavedEvent, serialize_video_saved(payload));
}
ShellResult emit_video_uploading(Shell& shell) {
    return shell.emit(kVideoUploadingEvent, nullptr);
}
// The announcement is passed on as the caller built it, with no check of its shape.
ShellResult emit_region_session(Shell& shell, const nlohmann::ordered_json& announcement) {
    return shell.emit(kRegionSessionEvent, announcement);
}

}  // namespace kestrova
