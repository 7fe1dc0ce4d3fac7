/*
 * Checks a JSON parser that keeps the position of what it reads, and the readers that turn its
 * nodes into records. Text goes through parse_json_text, and values already parsed by
 * nlohmann::json go through json_node_from. Both give the same kind of node, but only the first
 * can say where an error is. Most tests are tables of input and exact message, so the wording and
 * the line and column numbers are part of what is kept.
 */
#include "system/strict_json.h"

#include <array>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrova {
namespace {

TEST(StrictJsonParse, ValuesAndPositions) {
    auto doc = parse_json_text(
        "{\n  \"a\": [1, -2, 1.5, 18446744073709551616],\n  \"b\": \"\\u00e9\\ud83d\\ude00\"\n}");
    ASSERT_TRUE(doc) << doc.error();
    ASSERT_EQ(doc->members.size(), 2u);
    const JsonNode& a = doc->members[0].value;
    EXPECT_EQ(a.items[0].kind, JsonNode::Kind::Unsigned);
    EXPECT_EQ(a.items[1].kind, JsonNode::Kind::Signed);
    EXPECT_EQ(a.items[2].kind, JsonNode::Kind::Float);
    EXPECT_EQ(a.items[3].kind, JsonNode::Kind::Float);  // beyond 64 bits
    EXPECT_EQ(doc->members[1].value.text, "\xC3\xA9\xF0\x9F\x98\x80");
    // Lines and columns count from one: the second key stands on the third line behind two spaces.
    EXPECT_EQ(doc->key_positions[1].line, 3u);
    EXPECT_EQ(doc->key_positions[1].column, 3u);
    EXPECT_EQ(doc->end_position->line, 4u);
}

TEST(StrictJsonParse, RefusesMalformedTextWithItsPosition) {
    const std::string deep(200, '[');
    struct Case {
        std::string_view text;
        std::string_view message;
    };
    // Columns count characters, not bytes. In the case with a line feed inside the object, the
    // second line has a space, a quote and a two-byte letter before the stray byte, which is
    // therefore at column 4. In the deep case 129 open brackets are accepted and the 130th is
    // refused. An empty message means that the text must be accepted, as with white space after
    // the document.
    const Case cases[] = {
        {"{}\n\n", ""},
        {"{} x", "trailing characters at line 1 column 4"},
        {"{}{}", "trailing characters at line 1 column 3"},
        {"", "EOF while parsing a value at line 1 column 1"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1,]", "expected value at line 1 column 4"},
        {"\"a\nb\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"01", "trailing characters at line 1 column 2"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"[\"\\ud800\"]", "unexpected end of hex escape at line 1 column 9"},
        {deep, "recursion limit exceeded at line 1 column 130"},
        {"\"\xFF\"", "invalid UTF-8 in a string at line 1 column 2"},
        {"{\"a\":\n \"\xC3\xA9\xC3\"}", "invalid UTF-8 in a string at line 2 column 4"},
        {"\"\xC0\xAF\"", "invalid UTF-8 in a string at line 1 column 2"},      // overlong
        {"\"\xED\xA0\x80\"", "invalid UTF-8 in a string at line 1 column 2"},  // a surrogate
        {"\"\xF4\x90\x80\x80\"", "invalid UTF-8 in a string at line 1 column 2"},
        {"[\"\xF0\x9F\x98\x80\"]", ""},
        {"{\"\xFF\": 1}", "invalid UTF-8 in a string at line 1 column 3"},
        {"[1, \xFF]", "expected value at line 1 column 5"},
    };
    for (const auto& c : cases) {
        const auto doc = parse_json_text(c.text);
        if (c.message.empty()) {
            EXPECT_TRUE(doc) << c.text;
        } else {
            ASSERT_FALSE(doc) << c.text;
            EXPECT_EQ(doc.error(), c.message) << c.text;
        }
    }
}

TEST(StrictJsonParse, ParsedValuesHaveTheSameDepthLimit) {
    const auto nested = [](size_t depth) {
        return nlohmann::json::parse(std::string(depth, '[') + std::string(depth, ']'));
    };
    // One level more than kMaxJsonDepth is still accepted, and two levels more are refused. The
    // message has no position, because a value that is already parsed no longer knows its place in
    // a text.
    EXPECT_TRUE(json_node_from(nested(kMaxJsonDepth + 1)));
    const auto deep = json_node_from(nested(kMaxJsonDepth + 2));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), "recursion limit exceeded");
    // Far deeper than any stack would take when walked recursively.
    EXPECT_FALSE(json_node_from(nested(30000)));
    // The same depth with an object at the innermost level, so that arrays around something other
    // than an array are refused as well.
    EXPECT_FALSE(json_node_from(
        nlohmann::json::parse(std::string(30000, '[') + "{\"a\":1}" + std::string(30000, ']'))));
}

TEST(StrictJsonText, DescribesAnyTextAsAJsonString) {
    JsonNode text;
    text.kind = JsonNode::Kind::String;
    text.text = "a\"\\\n\x01\xC3\xA9";
    EXPECT_EQ(describe_json_value(text), "string \"a\\\"\\\\\\n\\u0001\xC3\xA9\"");
    text.text = "\xFF";  // never from the parser, but a value built in code may hold it
    // A byte that is not valid UTF-8 is shown as the replacement character U+FFFD, whose three
    // bytes are expected here.
    EXPECT_EQ(describe_json_value(text), "string \"\xEF\xBF\xBD\"");
}

// A small record standing for the program's real ones.
struct Sample {
    // The initial values are what a record gets when a field is left out: flag true, no size and
    // mode 0, which is "fast".
    std::string name;
    bool flag = true;
    std::optional<uint32_t> size;
    size_t mode = 0;
};

// The order matters twice: read_sample picks fields by their index here, and a record written as
// an array lists its values in this order.
constexpr std::array<std::string_view, 4> kSampleFields{"name", "flag", "size", "mode"};
// A mode is stored as its index in this list, so reordering it changes what a stored number means.
constexpr std::array<std::string_view, 2> kModes{"fast", "slow"};

// Reads the fields in a fixed order and returns the first error, so one bad record gives one
// message. read_record deals with both the object and the array form and gives one slot for each
// field, empty when the field is absent.
JsonResult<Sample> read_sample(const JsonNode& node) {
    const RecordShape shape{"struct Sample", kSampleFields, 1};
    auto fields = read_record(node, shape);
    if (!fields)
        return unexpected(std::move(fields).error());
    Sample sample;
    if (!(*fields)[0])
        return unexpected(fields->missing("name"));
    auto name = read_string(*(*fields)[0]);
    if (!name)
        return unexpected(std::move(name).error());
    sample.name = *name;
    // An absent field keeps its default, but one that is present must have the right type. A null
    // is therefore refused for flag and mode.
    if ((*fields)[1]) {
        auto flag = read_bool(*(*fields)[1]);
        if (!flag)
            return unexpected(std::move(flag).error());
        sample.flag = *flag;
    }
    // The slot is passed on unchecked, since read_optional takes both an absent field and a null
    // to mean no value.
    auto size = read_optional((*fields)[2], read_u32);
    if (!size)
        return unexpected(std::move(size).error());
    sample.size = *size;
    if ((*fields)[3]) {
        auto mode = read_enum(*(*fields)[3], "Mode", kModes);
        if (!mode)
            return unexpected(std::move(mode).error());
        sample.mode = *mode;
    }
    return sample;
}

TEST(StrictJsonRecord, ReadsAndRefusesAsARecordReaderMust) {
    struct Case {
        std::string_view text;
        std::string_view error;  // empty: accepted
    };
    // Positions point to the offending value or, for a duplicate, to the second key: in
    // {"name":"a","name":"b"} that key starts at column 13. A missing field is reported at the
    // closing brace. 4294967296 is one more than a u32 can hold. Unknown fields are accepted
    // whatever they contain, and a mode may also be written as an object with the variant as its
    // key and null as its value.
    const Case cases[] = {
        {R"({"name":"a","extra":{"x":[1,2]}})", ""},
        {R"({"name":"a","mode":{"slow":null}})", ""},
        {R"(["a", false, 7, "fast"])", ""},
        {R"({"size":null,"name":"a"})", ""},
        {R"({})", "missing field `name` at line 1 column 2"},
        {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 13"},
        {R"({"name":"a","flag":"true"})",
         "invalid type: string \"true\", expected a boolean at line 1 column 20"},
        {R"({"name":"a","size":4294967296})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
        {R"({"name":"a","size":-1})",
         "invalid value: integer `-1`, expected u32 at line 1 column 20"},
        {R"({"name":"a","size":1.5})",
         "invalid type: floating point `1.5`, expected u32 at line 1 column 20"},
        {R"({"name":"a","mode":"Fast"})",
         "unknown variant `Fast`, expected one of `fast` or `slow` at line 1 column 20"},
        {R"({"name":"a","mode":null})",
         "invalid type: null, expected enum Mode at line 1 column 20"},
        {R"({"name":null})", "invalid type: null, expected a string at line 1 column 9"},
        {R"([])", "invalid length 0, expected struct Sample with 4 elements at line 1 column 2"},
        {R"(["a",true,1,"fast",5])",
         "invalid length 5, expected fewer elements in array at line 1 column 20"},
        {R"("a")", "invalid type: string \"a\", expected struct Sample at line 1 column 1"},
    };
    for (const auto& c : cases) {
        auto doc = parse_json_text(c.text);
        // The text itself must parse, so that a refusal below can only come from the record
        // reader.
        ASSERT_TRUE(doc) << c.text;
        const auto sample = read_sample(*doc);
        if (c.error.empty()) {
            EXPECT_TRUE(sample) << c.text << ": " << sample.error();
        } else {
            ASSERT_FALSE(sample) << c.text;
            EXPECT_EQ(sample.error(), c.error);
        }
    }
}

TEST(StrictJsonRecord, ParsedValuesReadTheSameWithoutPositions) {
    const auto sample = read_sample(
        *json_node_from(nlohmann::json::parse(R"({"name":"x","mode":"slow","size":3})")));
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->mode, 1u);
    EXPECT_EQ(sample->size, 3u);
    const auto refused = read_sample(*json_node_from(nlohmann::json::parse(R"({"flag":1})")));
    ASSERT_FALSE(refused);
    // The same refusal as for text, only without the "at line" part.
    EXPECT_EQ(refused.error(), "missing field `name`");
}

}  // namespace
}  // namespace kestrova
