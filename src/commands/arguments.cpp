/*
 * Words the failures of argument decoding and reads JSON values as C++ types. CommandArgs::get, a
 * template in the header, asks find for a key's value, hands that value to a reader and wraps a
 * refusal with invalid_args_text. A reader therefore returns the bare reason and needs to know
 * neither the command nor the key.
 */
#include "commands/arguments.h"

#include <fmt/format.h>

namespace kestrova {

std::string command_not_found_text(std::string_view command) {
    return fmt::format("Command {} not found", command);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
    return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
    return fmt::format(
        "command {} expected a value for key {} but the IPC call used a bytes payload", command,
        key);
}

std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string state_not_managed_text(std::string_view command, std::string_view key) {
    return fmt::format(
        "state not managed for field `{}` on command `{}`. You must call `.manage()` before "
        "using this command",
        key, command);
}

std::string describe_json_value(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        case nlohmann::json::value_t::number_integer:
        // Signed and unsigned integers share one wording, and dump prints either in full, so no
        // value is narrowed on the way into the text.
        case nlohmann::json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.dump());
        case nlohmann::json::value_t::number_float:
            return fmt::format("floating point `{}`", value.dump());
        case nlohmann::json::value_t::string:
            // dump keeps the JSON quotes and escapes, so the text abc is described as string
            // "abc".
            return fmt::format("string {}", value.dump());
        case nlohmann::json::value_t::array:
            return "sequence";
        case nlohmann::json::value_t::object:
            return "map";
        // Reached by the library's remaining kinds, binary and discarded values.
        default:
            return "value";
    }
}

std::string invalid_type_reason(const nlohmann::json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected);
}

Result<std::string, std::string> ArgReader<std::string>::read(const nlohmann::json& value) {
    if (!value.is_string()) {
        return unexpected(invalid_type_reason(value, "a string"));
    }
    return value.get<std::string>();
}

Result<bool, std::string> ArgReader<bool>::read(const nlohmann::json& value) {
    if (!value.is_boolean()) {
        return unexpected(invalid_type_reason(value, "a boolean"));
    }
    return value.get<bool>();
}

Result<uint64_t, std::string> ArgReader<uint64_t>::read(const nlohmann::json& value) {
    // Must come before the signed branch: is_number_integer is also true for unsigned values, and
    // reading 2^64 - 1 as int64_t would give -1 and refuse a valid argument.
    if (value.is_number_unsigned()) {
        return value.get<uint64_t>();
    }
    if (value.is_number_integer()) {
        const auto signed_value = value.get<int64_t>();
        // A JSON tree built in code can hold a non-negative number as signed, so the sign decides
        // here and not the stored kind: 5 is accepted, -1 is refused as an invalid value.
        if (signed_value >= 0) {
            return static_cast<uint64_t>(signed_value);
        }
        return unexpected(fmt::format("invalid value: integer `{}`, expected u64", signed_value));
    }
    // Floating-point numbers end here even when they are whole: 1.0 gives "invalid type: floating
    // point `1.0`, expected u64".
    return unexpected(invalid_type_reason(value, "u64"));
}

Result<std::vector<std::string>, std::string> ArgReader<std::vector<std::string>>::read(
    const nlohmann::json& value) {
    if (!value.is_array()) {
        return unexpected(invalid_type_reason(value, "a sequence"));
    }
    std::vector<std::string> texts;
    texts.reserve(value.size());
    for (const auto& element : value) {
        // One wrong element fails the whole list, and the reason describes that element without
        // its position. An empty array passes and gives an empty list.
        if (!element.is_string()) {
            return unexpected(invalid_type_reason(element, "a string"));
        }
        texts.push_back(element.get<std::string>());
    }
    return texts;
}

// A null result has two causes, which the caller tells apart by `bytes`, written on each call. A
// key that is present with a JSON null gives a pointer to that null, not a null pointer. The
// pointer leads into the payload, which this object holds only by reference, so it must not
// outlive the payload.
const nlohmann::json* CommandArgs::find(std::string_view key, bool& bytes) const {
    bytes = std::holds_alternative<RawBody>(payload_);
    if (bytes) {
        return nullptr;
    }
    const auto& json = std::get<nlohmann::json>(payload_);
    if (!json.is_object()) {
        return nullptr;
    }
    const auto found = json.find(key);
    return found == json.end() ? nullptr : &*found;
}

}  // namespace kestrova
