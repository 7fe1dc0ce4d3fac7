/*
 * Writes the record from the same settings_fields() table the reader uses, so a change to that
 * table reaches both the file and command answers.
 */
#include "settings/settings_writer.h"

#include "settings/settings_fields.h"

namespace kestrova {

std::string write_settings_pretty(const CaptureSettings& settings) {
    return fields_text(settings_fields(), settings, JsonForm::Pretty);
}

std::string write_settings_compact(const CaptureSettings& settings) {
    return fields_text(settings_fields(), settings, JsonForm::Compact);
}

std::string json_text(const CaptureSettings& settings) {
    return write_settings_compact(settings);
}

}  // namespace kestrova
