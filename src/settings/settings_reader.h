#pragma once
// The strict reader of the settings' one JSON form: exact keys, unknown keys skipped, a key
// twice refused, the two required keys, strict types (enumerations also as {"name": null}),
// the array forms, and for text nothing but white space after the record. Any refused value
// refuses the whole record, with the reader's message (line and column for text).

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "settings/settings.h"
#include "system/strict_json.h"

namespace kestrova {

// `text` is UTF-8 without a byte-order mark.
JsonResult<CaptureSettings> read_settings_text(std::string_view text);
JsonResult<CaptureSettings> read_settings_value(const nlohmann::json& value);
JsonResult<AppLocale> read_app_locale_value(const nlohmann::json& value);

}  // namespace kestrova
