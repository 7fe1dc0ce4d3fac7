/*
 * Both text and an already parsed value become a JsonNode first, and the settings then go through
 * the one settings_fields() table, so both inputs meet the same field rules; a failed first step
 * skips the field reading.
 */
#include "settings/settings_reader.h"

#include <nlohmann/json.hpp>

#include "settings/settings_fields.h"

namespace kestrova {

JsonResult<CaptureSettings> read_settings_text(std::string_view text) {
    return parse_json_text(text).and_then(
        [](const JsonNode& node) { return read_fields(settings_fields(), node); });
}

JsonResult<CaptureSettings> read_settings_value(const nlohmann::json& value) {
    return json_node_from(value).and_then(
        [](const JsonNode& node) { return read_fields(settings_fields(), node); });
}

JsonResult<AppLocale> read_app_locale_value(const nlohmann::json& value) {
    return json_node_from(value).and_then(
        [](const JsonNode& node) { return settings_enum<AppLocale>("AppLocale").read(node); });
}

}  // namespace kestrova
