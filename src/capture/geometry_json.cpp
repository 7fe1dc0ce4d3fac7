#include "capture/geometry_json.h"

#include <cstdint>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace kestrova {
namespace {

// A JSON value that keeps object members in order, duplicates included.
struct JsonNode {
    enum class Kind { Null, Boolean, Integer, Unsigned, Float, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    int64_t integer = 0;
    uint64_t unsigned_integer = 0;
    double number = 0;
    std::string text;
    std::vector<JsonNode> items;
    std::vector<std::pair<std::string, JsonNode>> members;
};

JsonNode node_of(JsonNode::Kind kind) {
    JsonNode node;
    node.kind = kind;
    return node;
}

JsonNode node_from_json(const nlohmann::json& value) {
    using Kind = JsonNode::Kind;
    JsonNode node;
    switch (value.type()) {
        case nlohmann::json::value_t::boolean:
            node.kind = Kind::Boolean;
            node.boolean = value.get<bool>();
            break;
        case nlohmann::json::value_t::number_integer:
            node.kind = Kind::Integer;
            node.integer = value.get<int64_t>();
            break;
        case nlohmann::json::value_t::number_unsigned:
            node.kind = Kind::Unsigned;
            node.unsigned_integer = value.get<uint64_t>();
            break;
        case nlohmann::json::value_t::number_float:
            node.kind = Kind::Float;
            node.number = value.get<double>();
            break;
        case nlohmann::json::value_t::string:
            node.kind = Kind::String;
            node.text = value.get<std::string>();
            break;
        case nlohmann::json::value_t::array:
            node.kind = Kind::Array;
            for (const auto& item : value) {
                node.items.push_back(node_from_json(item));
            }
            break;
        case nlohmann::json::value_t::object:
            node.kind = Kind::Object;
            for (const auto& [key, item] : value.items()) {
                node.members.emplace_back(key, node_from_json(item));
            }
            break;
        default:
            break;
    }
    return node;
}

// Builds JsonNode trees from the parser's events, so that repeated keys survive.
class NodeBuilder : public nlohmann::json_sax<nlohmann::json> {
  public:
    bool null() override { return add(JsonNode{}); }
    bool boolean(bool value) override {
        JsonNode node = node_of(JsonNode::Kind::Boolean);
        node.boolean = value;
        return add(std::move(node));
    }
    bool number_integer(number_integer_t value) override {
        JsonNode node = node_of(JsonNode::Kind::Integer);
        node.integer = value;
        return add(std::move(node));
    }
    bool number_unsigned(number_unsigned_t value) override {
        JsonNode node = node_of(JsonNode::Kind::Unsigned);
        node.unsigned_integer = value;
        return add(std::move(node));
    }
    bool number_float(number_float_t value, const string_t&) override {
        JsonNode node = node_of(JsonNode::Kind::Float);
        node.number = value;
        return add(std::move(node));
    }
    bool string(string_t& value) override {
        JsonNode node = node_of(JsonNode::Kind::String);
        node.text = value;
        return add(std::move(node));
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        open_.push_back(node_of(JsonNode::Kind::Object));
        return true;
    }
    bool key(string_t& value) override {
        pending_keys_.push_back(value);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override {
        open_.push_back(node_of(JsonNode::Kind::Array));
        return true;
    }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& error) override {
        error_ = error.what();
        return false;
    }

    const std::string& error() const { return error_; }
    JsonNode& root() { return root_; }

  private:
    bool add(JsonNode node) {
        if (open_.empty()) {
            root_ = std::move(node);
            return true;
        }
        JsonNode& parent = open_.back();
        if (parent.kind == JsonNode::Kind::Array) {
            parent.items.push_back(std::move(node));
        } else {
            parent.members.emplace_back(std::move(pending_keys_.back()), std::move(node));
            pending_keys_.pop_back();
        }
        return true;
    }
    bool close() {
        JsonNode node = std::move(open_.back());
        open_.pop_back();
        return add(std::move(node));
    }

    std::vector<JsonNode> open_;
    std::vector<std::string> pending_keys_;
    JsonNode root_;
    std::string error_;
};

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

// How the value that did not fit is named in an "invalid type" error.
std::string unexpected_text(const JsonNode& node) {
    using Kind = JsonNode::Kind;
    switch (node.kind) {
        case Kind::Null:
            return "null";
        case Kind::Boolean:
            return fmt::format("boolean `{}`", node.boolean);
        case Kind::Integer:
            return fmt::format("integer `{}`", node.integer);
        case Kind::Unsigned:
            return fmt::format("integer `{}`", node.unsigned_integer);
        case Kind::Float:
            return fmt::format("floating point `{}`", float_text(node.number));
        case Kind::String:
            return "string " + quoted(node.text);
        case Kind::Array:
            return "sequence";
        case Kind::Object:
            return "map";
    }
    return "value";
}

std::string invalid_type(const JsonNode& node, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", unexpected_text(node), expected);
}

Result<double, std::string> decode_f64(const JsonNode& node) {
    using Kind = JsonNode::Kind;
    switch (node.kind) {
        case Kind::Integer:
            return static_cast<double>(node.integer);
        case Kind::Unsigned:
            return static_cast<double>(node.unsigned_integer);
        case Kind::Float:
            return node.number;
        default:
            return unexpected(invalid_type(node, "f64"));
    }
}

// A struct of two fields, read from either form; `decode_first` and `decode_second` turn the
// fields' nodes into their values.
template <typename First, typename Second, typename DecodeFirst, typename DecodeSecond>
Result<std::pair<First, Second>, std::string> decode_struct(
    const JsonNode& node, std::string_view type_name, std::string_view first_name,
    std::string_view second_name, DecodeFirst decode_first, DecodeSecond decode_second) {
    std::optional<First> first;
    std::optional<Second> second;
    if (node.kind == JsonNode::Kind::Array) {
        const auto short_array = [&](size_t length) {
            return fmt::format("invalid length {}, expected struct {} with 2 elements", length,
                               type_name);
        };
        if (node.items.empty()) {
            return unexpected(short_array(0));
        }
        auto a = decode_first(node.items[0]);
        if (!a) {
            return unexpected(a.error());
        }
        if (node.items.size() < 2) {
            return unexpected(short_array(1));
        }
        auto b = decode_second(node.items[1]);
        if (!b) {
            return unexpected(b.error());
        }
        if (node.items.size() > 2) {
            return unexpected(fmt::format("invalid length {}, expected fewer elements in array",
                                          node.items.size()));
        }
        return std::pair<First, Second>{*a, *b};
    }
    if (node.kind != JsonNode::Kind::Object) {
        return unexpected(invalid_type(node, fmt::format("struct {}", type_name)));
    }
    for (const auto& [key, member] : node.members) {
        if (key == first_name) {
            if (first) {
                return unexpected(fmt::format("duplicate field `{}`", first_name));
            }
            auto a = decode_first(member);
            if (!a) {
                return unexpected(a.error());
            }
            first = *a;
        } else if (key == second_name) {
            if (second) {
                return unexpected(fmt::format("duplicate field `{}`", second_name));
            }
            auto b = decode_second(member);
            if (!b) {
                return unexpected(b.error());
            }
            second = *b;
        }
    }
    if (!first) {
        return unexpected(fmt::format("missing field `{}`", first_name));
    }
    if (!second) {
        return unexpected(fmt::format("missing field `{}`", second_name));
    }
    return std::pair<First, Second>{*first, *second};
}

Result<LogicalPoint, std::string> decode_point(const JsonNode& node) {
    auto pair =
        decode_struct<double, double>(node, "LogicalPoint", "x", "y", decode_f64, decode_f64);
    if (!pair) {
        return unexpected(pair.error());
    }
    return LogicalPoint{pair->first, pair->second};
}

Result<LogicalSize, std::string> decode_size(const JsonNode& node) {
    auto pair = decode_struct<double, double>(node, "LogicalSize", "width", "height", decode_f64,
                                              decode_f64);
    if (!pair) {
        return unexpected(pair.error());
    }
    return LogicalSize{pair->first, pair->second};
}

Result<LogicalRect, std::string> decode_rect(const JsonNode& node) {
    auto pair = decode_struct<LogicalPoint, LogicalSize>(node, "LogicalRect", "origin", "size",
                                                         decode_point, decode_size);
    if (!pair) {
        return unexpected(pair.error());
    }
    return LogicalRect{pair->first, pair->second};
}

}  // namespace

Result<LogicalRect, std::string> decode_logical_rect(const nlohmann::json& value) {
    return decode_rect(node_from_json(value));
}

Result<LogicalRect, std::string> decode_logical_rect_text(std::string_view json_text) {
    NodeBuilder builder;
    if (!nlohmann::json::sax_parse(json_text, &builder)) {
        return unexpected(builder.error());
    }
    return decode_rect(builder.root());
}

}  // namespace kestrova
