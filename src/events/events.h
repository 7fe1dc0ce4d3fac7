#pragma once
// Every event the back end sends to the pages: its name and the exact JSON of its payload.
// Objects are compact, keys in a fixed order, every key present (absent values as null).
// Events always go to every window.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "errors/app_error.h"
#include "platform/shell.h"
#include "values/hotkey_status.h"
#include "values/update_info.h"

namespace kestrova {

inline constexpr const char* kHotkeyStatusEvent = "kestrova://hotkey-status";
inline constexpr const char* kNavigateSettingsEvent = "kestrova://navigate-settings";
inline constexpr const char* kNavigateHistoryEvent = "kestrova://navigate-history";
inline constexpr const char* kCaptureCompletedEvent = "kestrova://capture-completed";
inline constexpr const char* kCaptureUploadedEvent = "kestrova://capture-uploaded";
inline constexpr const char* kCaptureErrorEvent = "kestrova://capture-error";
inline constexpr const char* kUploadProgressEvent = "kestrova://upload-progress";
inline constexpr const char* kUpdateAvailableEvent = "kestrova://update-available";
inline constexpr const char* kVideoStartedEvent = "kestrova://video-started";
inline constexpr const char* kVideoSavedEvent = "kestrova://video-saved";
inline constexpr const char* kVideoUploadingEvent = "kestrova://video-uploading";
inline constexpr const char* kRegionSessionEvent = "kestrova://region-session";

// An image ready for the editor; "afterAction" is always "open-editor".
struct CaptureCompletedPayload {
    std::string id;
    std::string file_path;
    uint32_t width = 0;
    uint32_t height = 0;
    double scale_factor = 1.0;
    std::string monitor_id;
    std::string created_at;
};

// An uploaded image whose link is on the clipboard; `id` is the cloud copy's id.
struct CaptureUploadedPayload {
    std::string id;
    std::string share_url;
    std::optional<std::string> direct_url;
    std::string copied_url;
    std::optional<std::string> expires_at;
};

struct UploadProgressPayload {
    std::string id;  // the capture's id
    uint64_t sent = 0;
    uint64_t total = 0;
};

struct VideoSavedPayload {
    std::string path;
    uint64_t seconds = 0;
    uint64_t bytes = 0;
};

nlohmann::ordered_json serialize_hotkey_status(const HotkeyStatus& status);
// The status as an element of a command's answer.
void to_json(nlohmann::ordered_json& json, const HotkeyStatus& status);
nlohmann::ordered_json serialize_capture_completed(const CaptureCompletedPayload& payload);
nlohmann::ordered_json serialize_capture_uploaded(const CaptureUploadedPayload& payload);
nlohmann::ordered_json serialize_upload_progress(const UploadProgressPayload& payload);
nlohmann::ordered_json serialize_update_available(const UpdateInfo& update);
nlohmann::ordered_json serialize_video_saved(const VideoSavedPayload& payload);
// A bare number: the recording's start in Unix milliseconds.
nlohmann::ordered_json serialize_video_started(uint64_t started_at_unix_ms);

// The emitters: each sends its event to every window and hands back the shell's failure.
ShellResult emit_hotkey_status_event(Shell& shell, const HotkeyStatus& status);
ShellResult emit_navigate_settings(Shell& shell);
ShellResult emit_navigate_history(Shell& shell);
ShellResult emit_capture_completed(Shell& shell, const CaptureCompletedPayload& payload);
ShellResult emit_capture_uploaded(Shell& shell, const CaptureUploadedPayload& payload);
ShellResult emit_capture_error(Shell& shell, const AppError& error);
ShellResult emit_upload_progress(Shell& shell, const UploadProgressPayload& payload);
ShellResult emit_update_available(Shell& shell, const UpdateInfo& update);
ShellResult emit_video_started(Shell& shell, uint64_t started_at_unix_ms);
ShellResult emit_video_saved(Shell& shell, const VideoSavedPayload& payload);
ShellResult emit_video_uploading(Shell& shell);
// `announcement`: what the overlay page needs for the new session, or null (it asks then).
ShellResult emit_region_session(Shell& shell, const nlohmann::ordered_json& announcement = nullptr);

}  // namespace kestrova
