#include "settings/settings_writer.h"

namespace kestrova {
namespace {

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

// Texts come from parsed JSON and are valid UTF-8; replacing keeps writing infallible anyway.
std::string dump(const nlohmann::ordered_json& value, int indent) {
    return value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

nlohmann::ordered_json settings_to_json(const CaptureSettings& settings) {
    nlohmann::ordered_json hotkeys = nlohmann::ordered_json::object();
    hotkeys["captureArea"] = optional_text(settings.hotkeys.capture_area);
    hotkeys["captureScreen"] = optional_text(settings.hotkeys.capture_screen);
    hotkeys["captureWindow"] = optional_text(settings.hotkeys.capture_window);
    hotkeys["recordVideo"] = optional_text(settings.hotkeys.record_video);

    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["afterCaptureAction"] = std::string(enum_name(settings.after_capture_action));
    json["selectionConfirmationMode"] =
        std::string(enum_name(settings.selection_confirmation_mode));
    json["locale"] = std::string(enum_name(settings.locale));
    json["launchAtLogin"] = settings.launch_at_login;
    json["notificationsEnabled"] = settings.notifications_enabled;
    json["saveDirectory"] = optional_text(settings.save_directory);
    json["pngCompression"] = std::string(enum_name(settings.png_compression));
    json["keepLocal"] = settings.keep_local;
    json["hotkeys"] = std::move(hotkeys);
    return json;
}

void to_json(nlohmann::ordered_json& json, const CaptureSettings& settings) {
    json = settings_to_json(settings);
}

std::string write_settings_pretty(const CaptureSettings& settings) {
    return dump(settings_to_json(settings), 2);
}

std::string write_settings_compact(const CaptureSettings& settings) {
    return dump(settings_to_json(settings), -1);
}

}  // namespace kestrova
