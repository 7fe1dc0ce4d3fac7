#pragma once
// A document that is one array, read element by element: each element is handed on as soon as
// it is parsed and dropped after, so no tree of the whole document is held (the catalog file
// holds hundreds of thousands of records). It shares the strict reader's parser
// (strict_json.cpp): the same rules, and the same errors at the same positions.

#include <functional>
#include <optional>
#include <string_view>

#include "system/strict_json.h"

namespace kestrova {

// Hands each element of the array to `each` in order. A syntax error anywhere is the answer,
// as parse_json_text gives it. A document whose value is not an array gives that value, parsed
// whole, for the caller's message; an array gives none.
JsonResult<std::optional<JsonNode>> parse_json_array_elements(
    std::string_view text, const std::function<void(JsonNode)>& each);

}  // namespace kestrova
