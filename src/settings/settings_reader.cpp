#include "settings/settings_reader.h"

#include <array>

#include <nlohmann/json.hpp>

namespace kestrova {
namespace {

constexpr std::array<std::string_view, 9> kSettingsFields = {"afterCaptureAction",
                                                             "selectionConfirmationMode",
                                                             "locale",
                                                             "launchAtLogin",
                                                             "notificationsEnabled",
                                                             "saveDirectory",
                                                             "pngCompression",
                                                             "keepLocal",
                                                             "hotkeys"};
constexpr std::array<std::string_view, 4> kHotkeyFields = {"captureArea", "captureScreen",
                                                           "captureWindow", "recordVideo"};

template <typename E>
constexpr std::string_view kEnumTypeName = "";
template <>
constexpr std::string_view kEnumTypeName<AfterCaptureAction> = "AfterCaptureAction";
template <>
constexpr std::string_view kEnumTypeName<SelectionConfirmationMode> = "SelectionConfirmationMode";
template <>
constexpr std::string_view kEnumTypeName<AppLocale> = "AppLocale";
template <>
constexpr std::string_view kEnumTypeName<PngCompression> = "PngCompression";

template <typename E>
JsonResult<E> read_enum_value(const JsonNode& node) {
    auto index = read_enum(node, kEnumTypeName<E>, EnumNames<E>::names);
    if (!index) {
        return unexpected(std::move(index).error());
    }
    return static_cast<E>(*index);
}

// Assigns the field's value when the key is present; an absent key keeps `target`.
template <typename T, typename Read>
JsonResult<bool> read_into(const JsonNode* node, T& target, Read read) {
    if (!node) {
        return false;
    }
    auto value = read(*node);
    if (!value) {
        return unexpected(std::move(value).error());
    }
    target = std::move(*value);
    return true;
}

template <typename Read>
JsonResult<bool> read_optional_into(const JsonNode* node, std::optional<std::string>& target,
                                    Read read) {
    if (!node) {
        return false;
    }
    auto value = read_optional(node, read);
    if (!value) {
        return unexpected(std::move(value).error());
    }
    target = std::move(*value);
    return true;
}

JsonResult<HotkeySettings> read_hotkeys(const JsonNode& node) {
    auto fields = read_record(node, RecordShape{"struct HotkeySettings", kHotkeyFields, 3});
    if (!fields) {
        return unexpected(std::move(fields).error());
    }
    HotkeySettings hotkeys;  // absent capture keys: no shortcut
    hotkeys.record_video = default_record_video_shortcut();
    std::optional<std::string>* targets[] = {&hotkeys.capture_area, &hotkeys.capture_screen,
                                             &hotkeys.capture_window, &hotkeys.record_video};
    for (size_t i = 0; i < kHotkeyFields.size(); ++i) {
        if (auto read = read_optional_into((*fields)[i], *targets[i], read_string); !read) {
            return unexpected(std::move(read).error());
        }
    }
    return hotkeys;
}

JsonResult<CaptureSettings> read_settings_node(const JsonNode& node) {
    auto fields = read_record(node, RecordShape{"struct CaptureSettings", kSettingsFields, 2});
    if (!fields) {
        return unexpected(std::move(fields).error());
    }
    const RecordFields& f = *fields;
    if (!f[0]) {
        return unexpected(f.missing("afterCaptureAction"));
    }
    if (!f[1]) {
        return unexpected(f.missing("selectionConfirmationMode"));
    }
    CaptureSettings s = default_capture_settings(AppLocale::Ru);
    const JsonResult<bool> steps[] = {
        read_into(f[0], s.after_capture_action, read_enum_value<AfterCaptureAction>),
        read_into(f[1], s.selection_confirmation_mode, read_enum_value<SelectionConfirmationMode>),
        read_into(f[2], s.locale, read_enum_value<AppLocale>),
        read_into(f[3], s.launch_at_login, read_bool),
        read_into(f[4], s.notifications_enabled, read_bool),
        read_optional_into(f[5], s.save_directory, read_string),
        read_into(f[6], s.png_compression, read_enum_value<PngCompression>),
        read_into(f[7], s.keep_local, read_bool),
        read_into(f[8], s.hotkeys, read_hotkeys),
    };
    for (const auto& step : steps) {
        if (!step) {
            return unexpected(step.error());
        }
    }
    return s;
}

}  // namespace

JsonResult<CaptureSettings> read_settings_text(std::string_view text) {
    auto node = parse_json_text(text);
    if (!node) {
        return unexpected(std::move(node).error());
    }
    return read_settings_node(*node);
}

JsonResult<CaptureSettings> read_settings_value(const nlohmann::json& value) {
    auto node = json_node_from(value);
    if (!node) {
        return unexpected(std::move(node).error());
    }
    return read_settings_node(*node);
}

JsonResult<AppLocale> read_app_locale_value(const nlohmann::json& value) {
    auto node = json_node_from(value);
    if (!node) {
        return unexpected(std::move(node).error());
    }
    return read_enum_value<AppLocale>(*node);
}

}  // namespace kestrova
