#pragma once
// Field readers shared by the cloud's record readers (answers and the profile file), on top of
// the strict JSON reader: a required text, an optional text (absent or null = none).

#include <optional>
#include <string>
#include <string_view>

#include "system/strict_json.h"

namespace kestrova {

inline JsonResult<std::string> required_text(const RecordFields& fields, size_t index,
                                             std::string_view name) {
    if (!fields[index]) {
        return unexpected(fields.missing(name));
    }
    return read_string(*fields[index]);
}

inline JsonResult<std::optional<std::string>> optional_text(const RecordFields& fields,
                                                            size_t index) {
    return read_optional(fields[index], read_string);
}

}  // namespace kestrova
