/*
 * Decodes a logical rectangle from a parsed JSON value or from JSON text. Both entry points build
 * a node and share one reader, so the two forms follow the same rules and fail with the same
 * texts. The first failure ends decoding and its text is passed up unchanged; numbers are not
 * range-checked, so zero and negative sizes come through.
 */
#include "capture/geometry_json.h"

#include <array>

#include "system/strict_json.h"

namespace kestrova {
namespace {

// Both halves of a rectangle are two-number records given as an object or a [a, b] array.
JsonResult<std::array<double, 2>> read_pair(const JsonNode& node, std::string_view type_name,
                                            std::string_view first, std::string_view second) {
    // The order of these names fixes the order of the result: values[0] belongs to `first`,
    // values[1] to `second`.
    const std::array<std::string_view, 2> names = {first, second};
    auto fields = read_record(node, RecordShape{type_name, names, 2});
    if (!fields) {
        return unexpected(std::move(fields).error());
    }
    std::array<double, 2> values{};
    for (size_t i = 0; i < 2; ++i) {
        if (!(*fields)[i]) {
            return unexpected(fields->missing(names[i]));
        }
        auto value = read_f64(*(*fields)[i]);
        if (!value) {
            return unexpected(std::move(value).error());
        }
        values[i] = *value;
    }
    return values;
}

JsonResult<LogicalRect> read_rect(const JsonNode& node) {
    static constexpr std::array<std::string_view, 2> kNames = {"origin", "size"};
    auto fields = read_record(node, RecordShape{"struct LogicalRect", kNames, 2});
    if (!fields) {
        return unexpected(std::move(fields).error());
    }
    // Both halves are checked for presence before either is read, so a missing "size" is reported
    // ahead of a malformed "origin".
    for (size_t i = 0; i < 2; ++i) {
        if (!(*fields)[i]) {
            return unexpected(fields->missing(kNames[i]));
        }
    }
    auto origin = read_pair(*(*fields)[0], "struct LogicalPoint", "x", "y");
    if (!origin) {
        return unexpected(std::move(origin).error());
    }
    auto size = read_pair(*(*fields)[1], "struct LogicalSize", "width", "height");
    if (!size) {
        return unexpected(std::move(size).error());
    }
    // An origin of [10, 20] with a size of {"width": 30, "height": 40} ends up as {{10, 20}, {30,
    // 40}}.
    return LogicalRect{{(*origin)[0], (*origin)[1]}, {(*size)[0], (*size)[1]}};
}

}  // namespace

Result<LogicalRect, std::string> decode_logical_rect(const nlohmann::json& value) {
    auto node = json_node_from(value);
    if (!node) {
        return unexpected(std::move(node).error());
    }
    return read_rect(*node);
}

Result<LogicalRect, std::string> decode_logical_rect_text(std::string_view json_text) {
    auto node = parse_json_text(json_text);
    if (!node) {
        return unexpected(std::move(node).error());
    }
    return read_rect(*node);
}

}  // namespace kestrova
