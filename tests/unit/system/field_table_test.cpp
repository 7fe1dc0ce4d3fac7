/*
 * Exercises a table of field rows that drives both reading and writing of one struct as JSON. Each
 * row pairs a key with a member and says what an absent key means; the same table then gives the
 * defaults, the parsed value, the error text and the output.
 */
#include "system/field_table.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

struct Parcel {
    std::string id;
    uint32_t weight = 0;
    std::optional<std::string> label;
    std::optional<uint64_t> seconds;
    std::optional<std::string> note;

    bool operator==(const Parcel&) const = default;
};

// Each template argument has its own static table, built on the first call, so the returned
// reference stays valid between calls.
template <bool AbsentKeysFirst>
const auto& parcel_fields() {
    static const auto table = field_table<Parcel>(
        RecordForm{.type_name = "struct Parcel",
                   .required_in_array = 2,
                   .absent_keys_first = AbsentKeysFirst},
        required("id", &Parcel::id, kText), required("weight", &Parcel::weight, kU32),
        defaulted("label", &Parcel::label, nullable(kText), "fragile"),
        left_out_when_none("seconds", &Parcel::seconds, nullable(kU64)),
        none_when_absent("note", &Parcel::note, nullable(kText), "fresh"));
    return table;
}

JsonResult<Parcel> read_parcel(std::string_view text, bool absent_keys_first = false) {
    auto node = parse_json_text(text);
    if (!node) {
        return unexpected(std::move(node).error());
    }
    // The flag is a template argument and must be a constant, hence two separate calls.
    return absent_keys_first ? read_fields(parcel_fields<true>(), *node)
                             : read_fields(parcel_fields<false>(), *node);
}

TEST(FieldTable, AbsentKeysReadAsTheirRowSays) {
    // "note" tells defaults from reading: the default value holds "fresh", but an object without
    // the key reads as none. "label" gives "fragile" in both.
    EXPECT_EQ(table_defaults(parcel_fields<false>()),
              (Parcel{"", 0, "fragile", std::nullopt, "fresh"}));
    EXPECT_EQ(*read_parcel(R"({"id":"a","weight":3})"),
              (Parcel{"a", 3, "fragile", std::nullopt, std::nullopt}));
    EXPECT_EQ(*read_parcel(R"({"id":"a","weight":3,"label":null,"seconds":null,"note":"n"})"),
              (Parcel{"a", 3, std::nullopt, std::nullopt, "n"}));
    EXPECT_EQ(*read_parcel(R"(["a",3,"l",7])"), (Parcel{"a", 3, "l", 7, std::nullopt}));
}

TEST(FieldTable, ReportsTheFirstRefusalInTheFormsOrder) {
    // Two things are wrong here: "id" is a number and "weight" is absent. Normally the bad value
    // is met first, at column 7; with absent keys first, the missing "weight" is reported at the
    // closing brace, column 8.
    const std::string_view text = R"({"id":5})";
    EXPECT_EQ(read_parcel(text).error(),
              "invalid type: integer `5`, expected a string at line 1 column 7");
    EXPECT_EQ(read_parcel(text, true).error(), "missing field `weight` at line 1 column 8");
    EXPECT_EQ(read_parcel(R"({"weight":1})").error(), "missing field `id` at line 1 column 12");
}

TEST(FieldTable, WritesKeysInTableOrderLeavingOutOnlyTheLeftOutNone) {
    const auto& table = parcel_fields<false>();
    // Both "label" and "seconds" are none, yet only "seconds" disappears; "label" is written as
    // null.
    EXPECT_EQ(
        fields_text(table, Parcel{"a", 3, std::nullopt, std::nullopt, "n"}, JsonForm::Compact),
        R"({"id":"a","weight":3,"label":null,"note":"n"})");
    EXPECT_EQ(fields_text(table, Parcel{"a", 3, "l", 7, std::nullopt}, JsonForm::Pretty),
              "{\n  \"id\": \"a\",\n  \"weight\": 3,\n  \"label\": \"l\",\n  \"seconds\": 7,\n"
              "  \"note\": null\n}");
}

}  // namespace
}  // namespace kestrova
