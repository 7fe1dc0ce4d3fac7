#include "settings/settings_writer.h"

#include "settings/settings_fields.h"

namespace kestrova {

std::string write_settings_pretty(const CaptureSettings& settings) {
    return fields_text(settings_fields(), settings, JsonForm::Pretty);
}

std::string write_settings_compact(const CaptureSettings& settings) {
    return fields_text(settings_fields(), settings, JsonForm::Compact);
}

void to_json(nlohmann::ordered_json& json, const CaptureSettings& settings) {
    json = nlohmann::ordered_json::parse(write_settings_compact(settings));
}

}  // namespace kestrova
