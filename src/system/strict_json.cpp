/*
 * Turns JSON text, or an nlohmann value, into a tree of JsonNode and then reads typed values out
 * of that tree. Parser walks the text once and records line and column on the nodes, while
 * node_from builds the same tree without positions. read_record sorts an object's members, or an
 * array's items, into slots in the order of a shape's fields, and the read_ functions check and
 * convert single nodes. Failures of the parser and the readers go through json_error_at, which
 * adds the position when there is one. The depth limit is shared by both ways of building the
 * tree.
 */
#include "system/strict_json.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "system/json_elements.h"
#include "text/utf8.h"

namespace kestrova {
namespace {

constexpr std::string_view kDepthExceeded = "recursion limit exceeded";

// A cursor that only moves forward. Each construct's method starts with the cursor on its first
// character and on success leaves it just past the last one; on failure the cursor stays where
// parsing stopped, and error_here reports that place. An instance is good for one document, and
// the text it views must outlive it.
class Parser {
  public:
    explicit Parser(std::string_view text) : text_(text) {}

    // Hands over a top-level array's elements one at a time, so the whole array is never held as
    // nodes, and then returns an empty optional. Any other document is returned as a node without
    // calling each. Elements before an error have already been delivered: [1,2,x] calls each for 1
    // and 2 and then fails, so the caller must be ready to discard them.
    JsonResult<std::optional<JsonNode>> parse_array_document(
        const std::function<void(JsonNode)>& each) {
        skip_white_space();
        if (at_end() || peek() != '[') {
            auto other = parse_document();
            RETURN_IF_ERROR(other);
            return std::optional<JsonNode>(std::move(*other));
        }
        // Depth 0 is the array's own level, the same as if it had come through parse_value, so the
        // limit is reached at the same nesting on both paths.
        RETURN_IF_ERROR(parse_elements(0, each));
        skip_white_space();
        if (pos_ < text_.size()) {
            return unexpected(error_here("trailing characters"));
        }
        return std::optional<JsonNode>();
    }

    JsonResult<JsonNode> parse_document() {
        skip_white_space();
        auto value = parse_value(0);
        if (!value) {
            return value;
        }
        skip_white_space();
        if (pos_ < text_.size()) {
            return unexpected(error_here("trailing characters"));
        }
        return value;
    }

  private:
    // The place of the next unread character, counted from 1; column_ counts the characters of
    // this line already passed.
    JsonPosition here() const { return {line_, column_ + 1}; }

    JsonError error_here(std::string_view message) const { return json_error_at(message, here()); }

    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }

    // Must not be called at the end of the text, since it reads the current character. It adds one
    // column per byte, so parse_string moves past multi-byte characters itself.
    void advance() {
        if (text_[pos_] == '\n') {
            ++line_;
            column_ = 0;
        } else {
            ++column_;
        }
        ++pos_;
    }

    // Skips just the four characters JSON allows between tokens; anything else, such as a form
    // feed, is left to fail in the caller.
    void skip_white_space() {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
            advance();
        }
    }

    // Chooses the method from the first character. The document's own value has depth 0 and each
    // array or object adds one; a value at kMaxJsonDepth itself still passes. The check also
    // bounds the recursion, and with it the stack that hostile or broken nesting could use.
    JsonResult<JsonNode> parse_value(size_t depth) {
        if (depth > kMaxJsonDepth) {
            return unexpected(error_here(kDepthExceeded));
        }
        if (at_end()) {
            return unexpected(error_here("EOF while parsing a value"));
        }
        // Taken before parsing moves the cursor, and put on the node once for all kinds below.
        const JsonPosition start = here();
        // The lambda lets each case return on its own, RETURN_IF_ERROR included, while control
        // still comes back here to set the position.
        JsonResult<JsonNode> node = [&]() -> JsonResult<JsonNode> {
            switch (peek()) {
                case '{':
                    return parse_object(depth);
                case '[':
                    return parse_array(depth);
                case '"': {
                    auto text = parse_string();
                    RETURN_IF_ERROR(text);
                    JsonNode n;
                    n.kind = JsonNode::Kind::String;
                    n.text = std::move(*text);
                    return n;
                }
                case 't':
                    return parse_literal("true", JsonNode::Kind::Boolean, true);
                case 'f':
                    return parse_literal("false", JsonNode::Kind::Boolean, false);
                case 'n':
                    return parse_literal("null", JsonNode::Kind::Null, false);
                default:
                    // Also the place where stray characters end up: parse_number answers expected
                    // value for anything that does not start like a number.
                    return parse_number();
            }
        }();
        if (node) {
            node->position = start;
        }
        return node;
    }

    // Compares letter by letter so that the error points at the first wrong one: trux fails at
    // column 4. What follows the word is not looked at here; in truex the x is left for the caller
    // to refuse.
    JsonResult<JsonNode> parse_literal(std::string_view word, JsonNode::Kind kind, bool value) {
        for (const char expected : word) {
            if (at_end()) {
                return unexpected(error_here("EOF while parsing a value"));
            }
            if (peek() != expected) {
                return unexpected(error_here("expected value"));
            }
            advance();
        }
        JsonNode node;
        node.kind = kind;
        node.boolean = value;
        return node;
    }

    // Checks the number's form first and converts afterwards, because the conversion functions
    // accept forms that JSON does not.
    JsonResult<JsonNode> parse_number() {
        const size_t begin = pos_;
        bool is_float = false;
        if (peek() == '-')
            advance();
        if (at_end() || !std::isdigit(static_cast<unsigned char>(peek()))) {
            return unexpected(error_here("expected value"));
        }
        // A leading zero stands alone: 012 reads as 0 and leaves 12 in the text, which the caller
        // then refuses.
        if (peek() == '0') {
            advance();
        } else {
            while (!at_end() && std::isdigit(static_cast<unsigned char>(peek())))
                advance();
        }
        if (!at_end() && peek() == '.') {
            is_float = true;
            advance();
            if (at_end() || !std::isdigit(static_cast<unsigned char>(peek()))) {
                return unexpected(error_here("invalid number"));
            }
            while (!at_end() && std::isdigit(static_cast<unsigned char>(peek())))
                advance();
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            is_float = true;
            advance();
            if (!at_end() && (peek() == '+' || peek() == '-'))
                advance();
            if (at_end() || !std::isdigit(static_cast<unsigned char>(peek()))) {
                return unexpected(error_here("invalid number"));
            }
            while (!at_end() && std::isdigit(static_cast<unsigned char>(peek())))
                advance();
        }
        const std::string_view literal = text_.substr(begin, pos_ - begin);
        JsonNode node;
        if (!is_float) {
            // The sign selects the type to try. Negative numbers go through int64_t and others
            // through uint64_t, so that 18446744073709551615 keeps its exact value. One that does
            // not fit makes from_chars fail and falls through to floating point below.
            if (literal.front() == '-') {
                int64_t value = 0;
                const auto [end, ec] =
                    std::from_chars(literal.data(), literal.data() + literal.size(), value);
                if (ec == std::errc() && end == literal.data() + literal.size()) {
                    // Only -0 reaches this line without being negative. It becomes Unsigned, which
                    // keeps the rule that a Signed node is below zero.
                    node.kind = value < 0 ? JsonNode::Kind::Signed : JsonNode::Kind::Unsigned;
                    node.signed_value = value;
                    node.unsigned_value = value < 0 ? 0 : static_cast<uint64_t>(value);
                    return node;
                }
            } else {
                uint64_t value = 0;
                const auto [end, ec] =
                    std::from_chars(literal.data(), literal.data() + literal.size(), value);
                if (ec == std::errc() && end == literal.data() + literal.size()) {
                    node.kind = JsonNode::Kind::Unsigned;
                    node.unsigned_value = value;
                    return node;
                }
            }
        }
        // A fraction, an exponent or an integer beyond 64 bits is a floating-point number.
        node.kind = JsonNode::Kind::Float;
        // strtod needs a terminating zero and the literal is a slice of the text, hence the copy.
        // 1e400 comes back infinite and is refused, while a number too small for a double comes
        // back finite and is accepted. The cursor is already past the literal, so the error points
        // behind it.
        node.float_value = std::strtod(std::string(literal).c_str(), nullptr);
        if (!std::isfinite(node.float_value)) {
            return unexpected(error_here("number out of range"));
        }
        return node;
    }

    // Reads exactly four digits, of either case, starting just after the u. For 00e9 the value
    // goes 0, 0, 14 and then 14 * 16 + 9 = 233, which is 0xE9.
    JsonResult<uint32_t> parse_hex4() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_end())
                return unexpected(error_here("EOF while parsing a string"));
            const char c = peek();
            uint32_t digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                return unexpected(error_here("invalid escape"));
            value = value * 16 + digit;
            advance();
        }
        return value;
    }

    // Splits the code point into groups of six bits from the low end and puts the rest in the lead
    // byte. 0xE9 takes two bytes: 0xC0 | 3 is 0xC3 and 0x80 | 0x29 is 0xA9. Surrogates do not
    // arrive here, because parse_escaped_code_point has combined or refused them.
    static void append_utf8(std::string& out, uint32_t code_point) {
        if (code_point < 0x80) {
            out += static_cast<char>(code_point);
        } else if (code_point < 0x800) {
            out += static_cast<char>(0xC0 | (code_point >> 6));
            out += static_cast<char>(0x80 | (code_point & 0x3F));
        } else if (code_point < 0x10000) {
            out += static_cast<char>(0xE0 | (code_point >> 12));
            out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code_point & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code_point >> 18));
            out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code_point & 0x3F));
        }
    }

    // Reads one escape, or two when the first is the high half of a surrogate pair. The cursor
    // starts behind the first u, so the second backslash and u have to be consumed here.
    JsonResult<uint32_t> parse_escaped_code_point() {
        auto first = parse_hex4();
        RETURN_IF_ERROR(first);
        // A low half cannot come first, since there is nothing before it to combine with.
        if (*first >= 0xDC00 && *first <= 0xDFFF) {
            return unexpected(error_here("lone leading surrogate in hex escape"));
        }
        if (*first < 0xD800 || *first > 0xDBFF) {
            return first;
        }
        // A high half means nothing alone, so the next escape must follow at once, with no
        // character between them.
        if (at_end() || peek() != '\\')
            return unexpected(error_here("unexpected end of hex escape"));
        advance();
        if (at_end() || peek() != 'u')
            return unexpected(error_here("unexpected end of hex escape"));
        advance();
        auto second = parse_hex4();
        RETURN_IF_ERROR(second);
        if (*second < 0xDC00 || *second > 0xDFFF) {
            return unexpected(error_here("lone leading surrogate in hex escape"));
        }
        return 0x10000 + ((*first - 0xD800) << 10) + (*second - 0xDC00);
    }

    // Tells which bytes can be copied without a closer look. The cast gives the same answer
    // whether char is signed or not.
    static bool is_plain_ascii(char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
    }

    // Reads a string value or an object key and returns it with the escapes resolved. The cursor
    // must be on the opening quote and ends past the closing one.
    JsonResult<std::string> parse_string() {
        advance();  // the opening quote
        std::string out;
        while (true) {
            if (at_end()) {
                return unexpected(error_here("EOF while parsing a string"));
            }
            const char c = peek();
            if (c == '"') {
                advance();
                return out;
            }
            // Without the cast, bytes from 0x80 up would be negative where char is signed and
            // would be taken for control characters.
            if (static_cast<unsigned char>(c) < 0x20) {
                return unexpected(
                    error_here("control character (\\u0000-\\u001F) found while parsing a string"));
            }
            // A length of 0 means the bytes at the cursor are not a valid sequence. A valid one is
            // copied as it stands, and the cursor moves by its bytes but the column by one, which
            // is why advance is not used.
            if (static_cast<unsigned char>(c) >= 0x80) {
                const size_t length = valid_utf8_sequence_length(text_, pos_);
                if (length == 0) {
                    return unexpected(error_here("invalid UTF-8 in a string"));
                }
                out.append(text_.substr(pos_, length));
                pos_ += length;
                ++column_;  // columns count characters
                continue;
            }
            if (c != '\\') {
                // A run of plain ASCII at once (a string holds no line break).
                size_t end = pos_ + 1;
                // The character at the cursor has passed the checks above, so the run holds at
                // least one and the loop makes progress.
                while (end < text_.size() && is_plain_ascii(text_[end])) {
                    ++end;
                }
                out.append(text_, pos_, end - pos_);
                column_ += end - pos_;
                pos_ = end;
                continue;
            }
            advance();
            if (at_end()) {
                return unexpected(error_here("EOF while parsing a string"));
            }
            // The letter is consumed before it is judged, so parse_escaped_code_point starts on
            // the first digit. An unknown escape is therefore reported one column behind its
            // letter: in "\q" at column 4.
            const char escape = peek();
            advance();
            switch (escape) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    auto code_point = parse_escaped_code_point();
                    RETURN_IF_ERROR(code_point);
                    append_utf8(out, *code_point);
                    break;
                }
                default:
                    return unexpected(error_here("invalid escape"));
            }
        }
    }

    // Collects what parse_elements delivers. When an element fails, the node with the earlier ones
    // is dropped and only the error goes up.
    JsonResult<JsonNode> parse_array(size_t depth) {
        JsonNode node;
        node.kind = JsonNode::Kind::Array;
        auto end = parse_elements(
            depth, [&node](JsonNode item) { node.items.push_back(std::move(item)); });
        RETURN_IF_ERROR(end);
        node.end_position = *end;
        return node;
    }

    // An array's elements, each handed to `each` once parsed; the closing bracket's position.
    template <typename Each>
    JsonResult<JsonPosition> parse_elements(size_t depth, Each&& each) {
        advance();
        skip_white_space();
        // The empty array is settled before the loop, because the loop demands a value each time
        // round. That is also what refuses a trailing comma: in [1,] parse_value meets the bracket
        // and answers expected value.
        if (!at_end() && peek() == ']') {
            const JsonPosition end = here();
            advance();
            return end;
        }
        while (true) {
            skip_white_space();
            auto item = parse_value(depth + 1);
            RETURN_IF_ERROR(item);
            // Runs before the separator is checked, so [1 2] delivers the 1 and then fails at the
            // 2.
            each(std::move(*item));
            skip_white_space();
            if (at_end())
                return unexpected(error_here("EOF while parsing a list"));
            if (peek() == ',') {
                advance();
                continue;
            }
            if (peek() == ']') {
                const JsonPosition end = here();
                advance();
                return end;
            }
            return unexpected(error_here("expected `,` or `]`"));
        }
    }

    // Keeps members in the order of the text, repeated keys included; read_record is where a
    // repeated field is refused. members and key_positions grow together, so one index serves
    // both.
    JsonResult<JsonNode> parse_object(size_t depth) {
        advance();
        JsonNode node;
        node.kind = JsonNode::Kind::Object;
        skip_white_space();
        if (!at_end() && peek() == '}') {
            node.end_position = here();
            advance();
            return node;
        }
        while (true) {
            skip_white_space();
            if (at_end())
                return unexpected(error_here("EOF while parsing an object"));
            // Also catches a trailing comma, since the closing brace then stands where a key must
            // start.
            if (peek() != '"')
                return unexpected(error_here("key must be a string"));
            // Remembers the opening quote, so that an error about the key can point there after
            // the value has been read.
            const JsonPosition key_position = here();
            auto key = parse_string();
            RETURN_IF_ERROR(key);
            skip_white_space();
            if (at_end())
                return unexpected(error_here("EOF while parsing an object"));
            if (peek() != ':')
                return unexpected(error_here("expected `:`"));
            advance();
            skip_white_space();
            auto value = parse_value(depth + 1);
            RETURN_IF_ERROR(value);
            node.members.push_back({std::move(*key), std::move(*value)});
            node.key_positions.push_back(key_position);
            skip_white_space();
            if (at_end())
                return unexpected(error_here("EOF while parsing an object"));
            if (peek() == ',') {
                advance();
                continue;
            }
            if (peek() == '}') {
                node.end_position = here();
                advance();
                return node;
            }
            return unexpected(error_here("expected `,` or `}`"));
        }
    }

    std::string_view text_;
    // A byte offset, while column_ counts characters, so the two differ on a line with multi-byte
    // text.
    size_t pos_ = 0;
    size_t line_ = 1;
    size_t column_ = 0;
};

// Joins the names for an error message, with a comma between them and the word or before the last:
// three names a, b and c give `a`, `b` or `c`, and a single name stands alone.
std::string quoted_names(std::span<const std::string_view> names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            out += i + 1 == names.size() ? " or " : ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

// Returns the index because callers use it as the answer: the slot of a field or the number of an
// enum variant. Names must match exactly, letter case included.
std::optional<size_t> find_name(std::span<const std::string_view> names, std::string_view name) {
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name)
            return i;
    }
    return std::nullopt;
}

}  // namespace

JsonResult<JsonNode> parse_json_text(std::string_view text) {
    return Parser(text).parse_document();
}

JsonResult<std::optional<JsonNode>> parse_json_array_elements(
    std::string_view text, const std::function<void(JsonNode)>& each) {
    return Parser(text).parse_array_document(each);
}

namespace {

// Builds the tree the parser would, so the readers work on either source. It records no positions,
// and errors about these nodes therefore come without line and column. The depth is counted as in
// parse_value.
JsonResult<JsonNode> node_from(const nlohmann::json& value, size_t depth) {
    if (depth > kMaxJsonDepth) {
        return unexpected(std::string(kDepthExceeded));
    }
    JsonNode node;
    switch (value.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded:
            node.kind = JsonNode::Kind::Null;
            break;
        case nlohmann::json::value_t::boolean:
            node.kind = JsonNode::Kind::Boolean;
            node.boolean = value.get<bool>();
            break;
        // nlohmann may hold a number that is not negative in its signed type, for example one made
        // from an int. It becomes Unsigned, as the parser would make it, because read_u64 and
        // read_u32 accept no other kind.
        case nlohmann::json::value_t::number_integer: {
            const auto v = value.get<int64_t>();
            node.kind = v < 0 ? JsonNode::Kind::Signed : JsonNode::Kind::Unsigned;
            node.signed_value = v;
            node.unsigned_value = v < 0 ? 0 : static_cast<uint64_t>(v);
            break;
        }
        case nlohmann::json::value_t::number_unsigned:
            node.kind = JsonNode::Kind::Unsigned;
            node.unsigned_value = value.get<uint64_t>();
            break;
        case nlohmann::json::value_t::number_float:
            node.kind = JsonNode::Kind::Float;
            node.float_value = value.get<double>();
            break;
        case nlohmann::json::value_t::string:
            node.kind = JsonNode::Kind::String;
            node.text = value.get<std::string>();
            break;
        case nlohmann::json::value_t::array:
            node.kind = JsonNode::Kind::Array;
            for (const auto& item : value) {
                auto child = node_from(item, depth + 1);
                if (!child) {
                    return child;
                }
                node.items.push_back(std::move(*child));
            }
            break;
        case nlohmann::json::value_t::object:
            node.kind = JsonNode::Kind::Object;
            // The default nlohmann object is a sorted map, so members come in key order and a key
            // occurs once.
            for (const auto& [key, member] : value.items()) {
                auto child = node_from(member, depth + 1);
                if (!child) {
                    return child;
                }
                node.members.push_back({key, std::move(*child)});
                // A placeholder that keeps key_positions as long as members, since read_record and
                // read_enum index it by member.
                node.key_positions.emplace_back();
            }
            break;
        case nlohmann::json::value_t::binary:
            node.kind = JsonNode::Kind::Array;
            break;
    }
    return node;
}

}  // namespace

JsonResult<JsonNode> json_node_from(const nlohmann::json& value) {
    return node_from(value, 0);
}

void append_json_string(std::string& out, std::string_view text) {
    // One pass that both escapes and checks the UTF-8: runs of bytes that need neither are
    // appended whole. Text that turns out not to be UTF-8 is written again from its lossy form.
    const size_t start = out.size();
    out += '"';
    // Start of the run that is checked but not yet appended. For ab"c the quote at 2 appends ab,
    // moves this to 3 and adds the escaped quote; the c follows after the loop.
    size_t plain = 0;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            const size_t length = valid_utf8_sequence_length(text, i);
            // Everything written since the opening quote is taken back, and the text is written
            // again from its lossy form. This relies on utf8_lossy returning valid UTF-8;
            // otherwise the call could repeat itself without end.
            if (length == 0) {
                out.resize(start);
                append_json_string(out, utf8_lossy(text));
                return;
            }
            i += length;
            continue;
        }
        out.append(text.substr(plain, i - plain));
        plain = ++i;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                fmt::format_to(std::back_inserter(out), "\\u{:04x}", c);
                break;
        }
    }
    // Appends the last run, which is the whole text when nothing needed an escape and empty when
    // the text ended in one.
    out.append(text.substr(plain));
    out += '"';
}

JsonError json_error_at(std::string_view message, const std::optional<JsonPosition>& position) {
    if (!position) {
        return std::string(message);
    }
    return fmt::format("{} at line {} column {}", message, position->line, position->column);
}

// Names the kind of a value and, for scalars, the value itself. A string passes through
// append_json_string, so its quotes and line breaks appear escaped in the message. Arrays and
// objects give only their kind.
std::string describe_json_value(const JsonNode& node) {
    switch (node.kind) {
        case JsonNode::Kind::Null:
            return "null";
        case JsonNode::Kind::Boolean:
            return fmt::format("boolean `{}`", node.boolean);
        case JsonNode::Kind::Signed:
            return fmt::format("integer `{}`", node.signed_value);
        case JsonNode::Kind::Unsigned:
            return fmt::format("integer `{}`", node.unsigned_value);
        case JsonNode::Kind::Float:
            return fmt::format("floating point `{}`", node.float_value);
        case JsonNode::Kind::String: {
            std::string out = "string ";
            append_json_string(out, node.text);
            return out;
        }
        case JsonNode::Kind::Array:
            return "sequence";
        case JsonNode::Kind::Object:
            return "map";
    }
    return "value";
}

JsonError invalid_type(const JsonNode& node, std::string_view expected) {
    return json_error_at(
        fmt::format("invalid type: {}, expected {}", describe_json_value(node), expected),
        node.position);
}

// Called by code that finds an empty slot it needs. The error points at the end of the record,
// where it is certain that the field did not come, and has no position when read_record has not
// set record.
JsonError RecordFields::missing(std::string_view field) const {
    return json_error_at(fmt::format("missing field `{}`", field),
                         record ? record->end_position : std::nullopt);
}

// Fills one slot per shape field with a pointer into node, so node must outlive the result. A null
// slot means the field is absent, which is reported here only for an array that is too short; a
// field given as JSON null has a slot that points to a Null node.
JsonResult<RecordFields> read_record(const JsonNode& node, const RecordShape& shape) {
    RecordFields fields;
    fields.record = &node;
    fields.values.assign(shape.fields.size(), nullptr);
    if (node.kind == JsonNode::Kind::Object) {
        for (size_t i = 0; i < node.members.size(); ++i) {
            const auto& [key, value] = node.members[i];
            const auto index = find_name(shape.fields, key);
            if (!index) {
                continue;  // unknown keys are skipped with their values
            }
            // Only a known field can be a duplicate; repeated unknown keys were skipped above.
            if (fields.values[*index]) {
                return unexpected(
                    json_error_at(fmt::format("duplicate field `{}`", key), node.key_positions[i]));
            }
            fields.values[*index] = &value;
        }
        return fields;
    }
    // The positional form, taken only when the shape allows it. With 4 fields of which 2 are
    // required, an array of 3 fills the first three slots and leaves the fourth null.
    if (node.kind == JsonNode::Kind::Array && shape.required_in_array) {
        const size_t required = *shape.required_in_array;
        // An array that is too short is reported at its end, one that is too long at its first
        // surplus item: with 4 fields and 6 items that is the item at index 4, which exists
        // because the size is above 4.
        if (node.items.size() < required || node.items.size() > shape.fields.size()) {
            const std::string expected =
                node.items.size() < required
                    ? fmt::format("{} with {} elements", shape.name, shape.fields.size())
                    : fmt::format("fewer elements in array");
            return unexpected(json_error_at(
                fmt::format("invalid length {}, expected {}", node.items.size(), expected),
                node.items.size() < required ? node.end_position
                                             : node.items[shape.fields.size()].position));
        }
        for (size_t i = 0; i < node.items.size(); ++i) {
            fields.values[i] = &node.items[i];
        }
        return fields;
    }
    return unexpected(invalid_type(node, shape.name));
}

// Converts nothing: a number or a boolean is an error, not its text. The string is returned as a
// copy that does not depend on the node.
JsonResult<std::string> read_string(const JsonNode& node) {
    if (node.kind != JsonNode::Kind::String) {
        return unexpected(invalid_type(node, "a string"));
    }
    return node.text;
}

JsonResult<bool> read_bool(const JsonNode& node) {
    if (node.kind != JsonNode::Kind::Boolean) {
        return unexpected(invalid_type(node, "a boolean"));
    }
    return node.boolean;
}

// Accepts only integers written as such; 3.0 is a Float node and is refused as the wrong type.
JsonResult<uint64_t> read_u64(const JsonNode& node) {
    if (node.kind != JsonNode::Kind::Unsigned) {
        // A negative integer has the right type but the wrong range, so it gets its own message
        // instead of invalid type.
        if (node.kind == JsonNode::Kind::Signed) {
            return unexpected(json_error_at(
                fmt::format("invalid value: integer `{}`, expected u64", node.signed_value),
                node.position));
        }
        return unexpected(invalid_type(node, "u64"));
    }
    return node.unsigned_value;
}

// 4294967295 is the largest value accepted, and the range is checked before the cast because the
// cast would silently drop the high bits.
JsonResult<uint32_t> read_u32(const JsonNode& node) {
    if (node.kind == JsonNode::Kind::Unsigned && node.unsigned_value > UINT32_MAX) {
        return unexpected(json_error_at(
            fmt::format("invalid value: integer `{}`, expected u32", node.unsigned_value),
            node.position));
    }
    if (node.kind == JsonNode::Kind::Signed) {
        return unexpected(json_error_at(
            fmt::format("invalid value: integer `{}`, expected u32", node.signed_value),
            node.position));
    }
    if (node.kind != JsonNode::Kind::Unsigned) {
        return unexpected(invalid_type(node, "u32"));
    }
    return static_cast<uint32_t>(node.unsigned_value);
}

// Both integer kinds can fit. An Unsigned value passes up to 9223372036854775807, so the cast does
// not change it.
JsonResult<int64_t> read_i64(const JsonNode& node) {
    if (node.kind == JsonNode::Kind::Signed) {
        return node.signed_value;
    }
    if (node.kind == JsonNode::Kind::Unsigned) {
        if (node.unsigned_value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            return unexpected(json_error_at(
                fmt::format("invalid value: integer `{}`, expected i64", node.unsigned_value),
                node.position));
        }
        return static_cast<int64_t>(node.unsigned_value);
    }
    return unexpected(invalid_type(node, "i64"));
}

// Integers are accepted too, so a field of this type may be written as 1. Beyond 2^53 the cast may
// round: 9007199254740993 becomes 9007199254740992.
JsonResult<double> read_f64(const JsonNode& node) {
    switch (node.kind) {
        case JsonNode::Kind::Float:
            return node.float_value;
        case JsonNode::Kind::Unsigned:
            return static_cast<double>(node.unsigned_value);
        case JsonNode::Kind::Signed:
            return static_cast<double>(node.signed_value);
        default:
            return unexpected(invalid_type(node, "f64"));
    }
}

// Returns the index of the variant in names. A variant is written as a string or, with
// object_form, as an object whose single key is the name and whose value is null. An object with
// no member or several falls through to the type error below.
JsonResult<size_t> read_enum(const JsonNode& node, std::string_view enum_name,
                             std::span<const std::string_view> names, bool object_form) {
    const JsonNode* name_node = &node;
    if (object_form && node.kind == JsonNode::Kind::Object && node.members.size() == 1) {
        const auto& [key, value] = node.members.front();
        // The value is checked before the name, so an object with both wrong is reported for its
        // value.
        if (value.kind != JsonNode::Kind::Null) {
            return unexpected(invalid_type(value, "unit variant"));
        }
        if (!find_name(names, key)) {
            return unexpected(json_error_at(
                fmt::format("unknown variant `{}`, expected one of {}", key, quoted_names(names)),
                node.key_positions.front()));
        }
        return *find_name(names, key);
    }
    if (name_node->kind != JsonNode::Kind::String) {
        return unexpected(invalid_type(node, fmt::format("enum {}", enum_name)));
    }
    const auto index = find_name(names, name_node->text);
    if (!index) {
        return unexpected(json_error_at(fmt::format("unknown variant `{}`, expected one of {}",
                                                    name_node->text, quoted_names(names)),
                                        node.position));
    }
    return *index;
}

}  // namespace kestrova
