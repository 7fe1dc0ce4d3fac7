#pragma once
// Reading a command's arguments from its call: one key at a time, with the failure texts the
// page receives when a key is missing, has the wrong type, or the call carried a raw body.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/invocation.h"
#include "system/result.h"

namespace kestrova {

// The failure texts of argument decoding, answered as JSON strings.
std::string command_not_found_text(std::string_view command);
std::string missing_key_text(std::string_view command, std::string_view key);
std::string bytes_payload_text(std::string_view command, std::string_view key);
std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view reason);
std::string state_not_managed_text(std::string_view command, std::string_view key);

// How the JSON reader names a value it did not expect ("integer `42`", "null", "map").
std::string describe_json_value(const nlohmann::json& value);
// "invalid type: integer `42`, expected a string".
std::string invalid_type_reason(const nlohmann::json& value, std::string_view expected);

// Reads one present, non-absent JSON value as T; the error is the reader's description of the
// mismatch (the tail of the invalid-args text). Specialise it for a new argument kind, or pass
// a reader function to `arg` (dispatcher.h).
template <typename T>
struct ArgReader;

template <>
struct ArgReader<std::string> {
    static Result<std::string, std::string> read(const nlohmann::json& value);
};

template <>
struct ArgReader<bool> {
    static Result<bool, std::string> read(const nlohmann::json& value);
};

// An integer from 0 to 2^64 - 1, written without a fraction or an exponent.
template <>
struct ArgReader<uint64_t> {
    static Result<uint64_t, std::string> read(const nlohmann::json& value);
};

template <>
struct ArgReader<std::vector<std::string>> {
    static Result<std::vector<std::string>, std::string> read(const nlohmann::json& value);
};

template <typename T>
using ArgReaderFn = Result<T, std::string> (*)(const nlohmann::json&);

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {
    using Inner = T;
};

// An optional argument reads its inner kind; only the reader of the inner kind is needed.
template <typename T>
struct ArgReader<std::optional<T>> {
    static Result<std::optional<T>, std::string> read(const nlohmann::json& value) {
        auto inner = ArgReader<T>::read(value);
        RETURN_IF_ERROR(inner);
        return std::optional<T>(std::move(*inner));
    }
};

// One command's view of its call's payload, for decoding keys by name.
class CommandArgs {
  public:
    CommandArgs(std::string_view command, const Payload& payload)
        : command_(command), payload_(payload) {}

    std::string_view command() const { return command_; }
    const Payload& payload() const { return payload_; }

    // Decodes `key` as T. A T that is std::optional<U> is an optional argument: absent or null
    // give none. Every other T is required: absent is the missing-key failure, null and values
    // of the wrong type the invalid-args failure. A raw body fails every key.
    template <typename T>
    Result<T, std::string> get(std::string_view key, ArgReaderFn<T> read = nullptr) const;

  private:
    // The key's value, or null when the JSON payload has no such key (or is not an object);
    // `bytes` is set when the call carries a raw body.
    const nlohmann::json* find(std::string_view key, bool& bytes) const;

    std::string_view command_;
    const Payload& payload_;
};

template <typename T>
Result<T, std::string> CommandArgs::get(std::string_view key, ArgReaderFn<T> read) const {
    bool bytes = false;
    const nlohmann::json* value = find(key, bytes);
    if (bytes) {
        return unexpected(bytes_payload_text(command_, key));
    }
    if constexpr (IsOptional<T>::value) {
        if (!value || value->is_null()) {
            return T{};
        }
    } else {
        if (!value) {
            return unexpected(missing_key_text(command_, key));
        }
    }
    auto decoded = read ? read(*value) : ArgReader<T>::read(*value);
    if (!decoded) {
        return unexpected(invalid_args_text(command_, key, decoded.error()));
    }
    return std::move(*decoded);
}

}  // namespace kestrova
