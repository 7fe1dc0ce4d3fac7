#pragma once
// The strict JSON reader behind every record the program reads (settings, catalog, account
// profile, command arguments): a parser that keeps each value's position and every key as
// written (duplicates included), and typed readers that refuse what the record does not
// allow, with messages that name the offending key or value and, for text, its line and column.
//
// Records may be given as an object (keys in any order, unknown keys skipped, a key twice
// refused) or, where the caller allows it, as an array of their values in field order.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "system/result.h"

namespace kestrova {

struct JsonPosition {
    size_t line = 1;    // 1-based
    size_t column = 0;  // 1-based column of the character in question
};

struct JsonMember;

struct JsonNode {
    enum class Kind { Null, Boolean, Signed, Unsigned, Float, String, Array, Object };

    Kind kind = Kind::Null;
    bool boolean = false;
    int64_t signed_value = 0;         // Signed: a negative integer
    uint64_t unsigned_value = 0;      // Unsigned: a non-negative integer
    double float_value = 0;           // Float: a number with a fraction or exponent, or too large
    std::string text;                 // String
    std::vector<JsonNode> items;      // Array
    std::vector<JsonMember> members;  // Object, in written order
    std::vector<JsonPosition> key_positions;   // Object: where each key stands
    std::optional<JsonPosition> position;      // where the value starts (text only)
    std::optional<JsonPosition> end_position;  // Array/Object: the closing bracket
};

struct JsonMember {
    std::string key;
    JsonNode value;
};

// How deep arrays and objects may nest, in text and in parsed values alike.
inline constexpr size_t kMaxJsonDepth = 128;

using JsonError = std::string;
template <typename T>
using JsonResult = Result<T, JsonError>;

// Parses exactly one JSON value; only white space (blank, tab, line feed, carriage return)
// may follow it. Strings must be valid UTF-8; nesting deeper than kMaxJsonDepth is refused.
JsonResult<JsonNode> parse_json_text(std::string_view text);

// The same tree for a value that is already parsed (no positions), under the same depth limit.
JsonResult<JsonNode> json_node_from(const nlohmann::json& value);

// Appends `text` as a JSON string: the quote, the backslash and control characters escaped,
// everything else as it stands; bytes that are not UTF-8 become U+FFFD.
void append_json_string(std::string& out, std::string_view text);

// "{message} at line {l} column {c}" when the value came from text, else the message alone.
JsonError json_error_at(std::string_view message, const std::optional<JsonPosition>& position);

// A short description of a value for "invalid type" messages: `string "x"`, `integer 5`,
// `boolean true`, `null`, `sequence`, `map`, `floating point 1.5`.
std::string describe_json_value(const JsonNode& node);
JsonError invalid_type(const JsonNode& node, std::string_view expected);

// The fields of one record, each the node given for it or null when absent.
struct RecordFields {
    std::vector<const JsonNode*> values;
    const JsonNode* record = nullptr;

    const JsonNode* operator[](size_t index) const { return values[index]; }
    // "missing field `{}`", positioned at the record's end.
    JsonError missing(std::string_view field) const;
};

struct RecordShape {
    std::string_view name;                     // "struct CaptureSettings"
    std::span<const std::string_view> fields;  // in declaration order
    // The array form: how many leading values an array must hold; absent = no array form.
    std::optional<size_t> required_in_array;
};

JsonResult<RecordFields> read_record(const JsonNode& node, const RecordShape& shape);

// Typed readers of single values.
JsonResult<std::string> read_string(const JsonNode& node);
JsonResult<bool> read_bool(const JsonNode& node);
JsonResult<uint64_t> read_u64(const JsonNode& node);
JsonResult<uint32_t> read_u32(const JsonNode& node);
JsonResult<int64_t> read_i64(const JsonNode& node);
JsonResult<double> read_f64(const JsonNode& node);

// An enumeration value: a string equal to one of `names` (case-sensitive), or, with
// `object_form`, an object with one key that is a name and null as its value. Gives the index.
JsonResult<size_t> read_enum(const JsonNode& node, std::string_view enum_name,
                             std::span<const std::string_view> names, bool object_form = true);

// Reads an optional value: absent and null give nullopt, anything else goes to `read`.
template <typename Read>
auto read_optional(const JsonNode* node, Read read)
    -> JsonResult<std::optional<std::decay_t<decltype(*read(*node))>>> {
    using Value = std::decay_t<decltype(*read(*node))>;
    if (!node || node->kind == JsonNode::Kind::Null) {
        return std::optional<Value>();
    }
    auto value = read(*node);
    RETURN_IF_ERROR(value);
    return std::optional<Value>(std::move(*value));
}

}  // namespace kestrova
