#pragma once
// A record kind described once, as a table of its fields: the JSON name, the member, the codec
// that reads and writes its value, what a key left out means, and the value a fresh record
// holds. The kind's strict reader, its writer (keys in table order) and its defaults are all
// made from that one table.
//
//   const auto& point_fields() {
//       static const auto table = field_table<Point>(RecordForm{"struct Point"},
//           required("x", &Point::x, kU32), defaulted("label", &Point::label, nullable(kText)));
//       return table;
//   }
//   read_fields(point_fields(), node);  write_fields(out, point_fields(), point);

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "system/json_writer.h"
#include "system/result.h"
#include "system/strict_json.h"

namespace kestrova {

// What a key left out of the JSON means when the record is read.
enum class Absent {
    Refused,  // "missing field `…`"
    Default,  // the field keeps the value of a fresh record
    None,     // the (optional) field holds none, whatever a fresh record holds
    LeftOut,  // as Default (none); and a field holding none is written by leaving its key out
};

template <typename Record, typename Member, typename Codec>
struct Field {
    std::string_view name;
    Member Record::*member;
    Codec codec;
    Absent absent;
    Member fresh;  // the value in a fresh record
};

// A fresh record's value is the member's own initialiser unless the row gives another.
template <typename Record, typename Member, typename Codec>
Field<Record, Member, Codec> required(std::string_view name, Member Record::*member, Codec codec) {
    return {name, member, codec, Absent::Refused, Record{}.*member};
}
template <typename Record, typename Member, typename Codec>
Field<Record, Member, Codec> defaulted(std::string_view name, Member Record::*member, Codec codec,
                                       std::type_identity_t<Member> fresh) {
    return {name, member, codec, Absent::Default, std::move(fresh)};
}
template <typename Record, typename Member, typename Codec>
Field<Record, Member, Codec> defaulted(std::string_view name, Member Record::*member, Codec codec) {
    return defaulted(name, member, codec, Record{}.*member);
}
template <typename Record, typename Member, typename Codec>
Field<Record, Member, Codec> none_when_absent(std::string_view name, Member Record::*member,
                                              Codec codec, std::type_identity_t<Member> fresh) {
    return {name, member, codec, Absent::None, std::move(fresh)};
}
template <typename Record, typename Member, typename Codec>
Field<Record, Member, Codec> left_out_when_none(std::string_view name, Member Record::*member,
                                                Codec codec) {
    return {name, member, codec, Absent::LeftOut, Member{}};
}

struct RecordForm {
    std::string_view type_name;  // as messages name the record: "struct CaptureSettings"
    // The array form: how many leading values an array must hold; none = objects only.
    std::optional<size_t> required_in_array = std::nullopt;
    // Every refused absence is reported before any value is read; otherwise each field is
    // checked and read in table order.
    bool absent_keys_first = false;
};

template <typename Record, typename... Fields>
struct FieldTable {
    RecordForm form;
    std::tuple<Fields...> fields;
    std::array<std::string_view, sizeof...(Fields)> names;
};

template <typename Record, typename... Fields>
FieldTable<Record, Fields...> field_table(RecordForm form, Fields... fields) {
    return {form, std::tuple<Fields...>(fields...), {fields.name...}};
}

// A fresh record: every field at its table value.
template <typename Record, typename... Fields>
Record table_defaults(const FieldTable<Record, Fields...>& table) {
    Record record{};
    std::apply([&](const auto&... field) { ((record.*field.member = field.fresh), ...); },
               table.fields);
    return record;
}

namespace field_table_detail {

// Runs `step(field, index)` for each field in table order up to the first error.
template <typename Table, typename Step>
JsonResult<void> each_field(const Table& table, Step step) {
    JsonResult<void> result;
    std::apply(
        [&](const auto&... field) {
            size_t index = 0;
            (((result = step(field, index++)), result.has_value()) && ...);
        },
        table.fields);
    return result;
}

template <typename Record, typename Field>
JsonResult<void> read_field(const RecordFields& found, size_t index, const Field& field,
                            Record& record) {
    const JsonNode* node = found[index];
    if (!node) {
        if (field.absent == Absent::Refused) {
            return unexpected(found.missing(field.name));
        }
        if (field.absent == Absent::None) {
            record.*field.member = {};
        }
        return {};
    }
    auto value = field.codec.read(*node);
    RETURN_IF_ERROR(value);
    record.*field.member = std::move(*value);
    return {};
}

template <typename Record, typename Field>
void write_field(JsonWriter& out, const Field& field, const Record& record) {
    const auto& value = record.*field.member;
    if constexpr (requires { value.has_value(); }) {
        if (field.absent == Absent::LeftOut && !value.has_value()) {
            return;
        }
    }
    out.key(field.name);
    field.codec.write(out, value);
}

}  // namespace field_table_detail

// The strict reader (see read_record): unknown keys skipped, a key twice refused, and each
// field read by its codec; the first refusal refuses the whole record.
template <typename Record, typename... Fields>
JsonResult<Record> read_fields(const FieldTable<Record, Fields...>& table, const JsonNode& node) {
    using namespace field_table_detail;
    auto found = read_record(
        node, RecordShape{table.form.type_name, table.names, table.form.required_in_array});
    RETURN_IF_ERROR(found);
    if (table.form.absent_keys_first) {
        RETURN_IF_ERROR(each_field(table, [&](const auto& field, size_t index) -> JsonResult<void> {
            if (field.absent == Absent::Refused && !(*found)[index]) {
                return unexpected(found->missing(field.name));
            }
            return {};
        }));
    }
    Record record = table_defaults(table);
    RETURN_IF_ERROR(each_field(table, [&](const auto& field, size_t index) {
        return read_field(*found, index, field, record);
    }));
    return record;
}

// The record as one JSON object, keys in table order.
template <typename Record, typename... Fields>
void write_fields(JsonWriter& out, const FieldTable<Record, Fields...>& table,
                  const Record& record) {
    out.begin('{');
    std::apply(
        [&](const auto&... field) { (field_table_detail::write_field(out, field, record), ...); },
        table.fields);
    out.end('}');
}

template <typename Record, typename... Fields>
std::string fields_text(const FieldTable<Record, Fields...>& table, const Record& record,
                        JsonForm form) {
    std::string text;
    JsonWriter out(text, form);
    write_fields(out, table, record);
    return text;
}

// Codecs: `read(const JsonNode&)` gives a JsonResult of the value, `write(JsonWriter&, value)`
// writes it. A record kind that is only read needs codecs that only read.
struct TextCodec {
    JsonResult<std::string> read(const JsonNode& node) const { return read_string(node); }
    void write(JsonWriter& out, std::string_view value) const { out.text(value); }
};
struct BooleanCodec {
    JsonResult<bool> read(const JsonNode& node) const { return read_bool(node); }
    void write(JsonWriter& out, bool value) const { out.boolean(value); }
};
struct U64Codec {
    JsonResult<uint64_t> read(const JsonNode& node) const { return read_u64(node); }
    void write(JsonWriter& out, uint64_t value) const { out.number(value); }
};
struct U32Codec {
    JsonResult<uint32_t> read(const JsonNode& node) const { return read_u32(node); }
    void write(JsonWriter& out, uint32_t value) const { out.number(value); }
};
// Numbers with a fraction are only read.
struct F64Codec {
    JsonResult<double> read(const JsonNode& node) const { return read_f64(node); }
};
inline constexpr TextCodec kText;
inline constexpr BooleanCodec kBoolean;
inline constexpr U64Codec kU64;
inline constexpr U32Codec kU32;
inline constexpr F64Codec kF64;

// An enumeration written as the name at its position in `names` (see read_enum).
template <typename E>
struct EnumCodec {
    std::string_view type_name;  // "AppLocale", as messages name it
    std::span<const std::string_view> names;
    bool object_form = true;

    JsonResult<E> read(const JsonNode& node) const {
        return read_enum(node, type_name, names, object_form).transform([](size_t index) {
            return static_cast<E>(index);
        });
    }
    void write(JsonWriter& out, E value) const { out.text(names[static_cast<size_t>(value)]); }
};

// An optional value: null is none, anything else goes to the inner codec.
template <typename Codec>
struct NullableCodec {
    Codec inner;

    auto read(const JsonNode& node) const {
        return read_optional(&node, [this](const JsonNode& value) { return inner.read(value); });
    }
    template <typename T>
    void write(JsonWriter& out, const std::optional<T>& value) const {
        if (value) {
            inner.write(out, *value);
        } else {
            out.null();
        }
    }
};
template <typename Codec>
NullableCodec<Codec> nullable(Codec inner) {
    return {inner};
}

// A record nested as a field's value, by its own table.
template <typename Table>
struct RecordCodec {
    const Table* table;

    auto read(const JsonNode& node) const { return read_fields(*table, node); }
    template <typename Record>
    void write(JsonWriter& out, const Record& value) const {
        write_fields(out, *table, value);
    }
};
template <typename Table>
RecordCodec<Table> nested(const Table& table) {
    return {&table};
}

}  // namespace kestrova
