/*
 * Decodes a selection rectangle through field tables, with the point and size tables nested in the
 * rectangle's. Both entry points first turn their input into a JsonNode and then read it with the
 * same table; a failure in the first step is passed on without consulting the table.
 */
#include "screen/geometry_json.h"

#include "system/field_table.h"

namespace kestrova {
namespace {

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid and later calls reuse the table.
const auto& point_fields() {
    static const auto table = field_table<LogicalPoint>(RecordForm{"struct LogicalPoint", 2},
                                                        required("x", &LogicalPoint::x, kF64),
                                                        required("y", &LogicalPoint::y, kF64));
    return table;
}

const auto& size_fields() {
    static const auto table = field_table<LogicalSize>(
        RecordForm{"struct LogicalSize", 2}, required("width", &LogicalSize::width, kF64),
        required("height", &LogicalSize::height, kF64));
    return table;
}

const auto& rect_fields() {
    static const auto table = field_table<LogicalRect>(
        RecordForm{
            .type_name = "struct LogicalRect", .required_in_array = 2, .absent_keys_first = true},
        required("origin", &LogicalRect::origin, nested(point_fields())),
        required("size", &LogicalRect::size, nested(size_fields())));
    return table;
}

}  // namespace

Result<LogicalRect, std::string> decode_logical_rect(const nlohmann::json& value) {
    return json_node_from(value).and_then(
        [](const JsonNode& node) { return read_fields(rect_fields(), node); });
}

Result<LogicalRect, std::string> decode_logical_rect_text(std::string_view json_text) {
    return parse_json_text(json_text).and_then(
        [](const JsonNode& node) { return read_fields(rect_fields(), node); });
}

}  // namespace kestrova
