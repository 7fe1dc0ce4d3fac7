#pragma once
// Enumerations written as fixed JSON texts: each enumeration lists its texts in declaration
// order in a specialisation of EnumNames, and enum_name / enum_from_name read that table.

#include <cstddef>
#include <optional>
#include <string_view>

namespace kestrova {

template <typename E>
struct EnumNames;

template <typename E>
constexpr std::string_view enum_name(E value) {
    return EnumNames<E>::names[static_cast<size_t>(value)];
}

// Exact, case-sensitive lookup of a JSON text.
template <typename E>
constexpr std::optional<E> enum_from_name(std::string_view name) {
    const auto& names = EnumNames<E>::names;
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) {
            return static_cast<E>(i);
        }
    }
    return std::nullopt;
}

}  // namespace kestrova
