#pragma once

#include <algorithm>
#include <string_view>

namespace kestrova {

// Whether `text` is one or more of the digits 0 to 9 and nothing else.
inline bool all_ascii_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace kestrova
