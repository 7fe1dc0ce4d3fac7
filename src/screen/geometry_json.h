#pragma once
// Reading the page's selection rectangle from JSON: an object {"origin", "size"} or a
// two-element array [origin, size], the point and size likewise, forms mixed freely. Failures
// read like the command layer's other argument errors: "missing field `origin`",
// "duplicate field `x`", "invalid length 1, expected struct LogicalPoint with 2 elements",
// "invalid length 3, expected fewer elements in array",
// "invalid type: string \"a\", expected struct LogicalRect".

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "screen/geometry.h"
#include "system/result.h"

namespace kestrova {

// From an already parsed value (a parsed object can no longer hold a key twice).
Result<LogicalRect, std::string> decode_logical_rect(const nlohmann::json& value);

// From JSON text; this form also refuses a key given twice, and its messages end with the
// position (" at line 1 column 12").
Result<LogicalRect, std::string> decode_logical_rect_text(std::string_view json_text);

}  // namespace kestrova
