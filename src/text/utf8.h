#pragma once
// UTF-8 helpers for text that comes from outside (paths, window titles, server answers).

#include <string>
#include <string_view>

namespace kestrova {

// The text with every byte sequence that is not valid UTF-8 replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// The length of the valid UTF-8 sequence that starts at `at`, or 0 when none starts there.
size_t valid_utf8_sequence_length(std::string_view bytes, size_t at);

// At most `max_bytes` of the text's start, never ending inside a character.
std::string_view utf8_prefix(std::string_view text, size_t max_bytes);

// The text without the Unicode white space at its ends (a byte that is not UTF-8 is kept).
std::string_view trim_white_space(std::string_view text);

}  // namespace kestrova
