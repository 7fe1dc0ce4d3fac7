/*
 * Repairs, checks, trims and cuts UTF-8 text without changing the caller's bytes. Repair and check
 * rest on the strict valid_utf8_sequence_length, while trimming uses the looser next_code_point,
 * which always moves forward. trim_white_space and utf8_prefix return views into their argument,
 * so that text must outlive the result.
 */
#include "text/utf8.h"

#include <cstdint>

namespace kestrova {
namespace {

// Decodes one UTF-8 code point at `at` (a bad byte counts as itself, not white space).
char32_t next_code_point(std::string_view text, size_t& at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    const size_t length = byte < 0x80    ? 1
                          : byte >= 0xF0 ? 4
                          : byte >= 0xE0 ? 3
                          : byte >= 0xC0 ? 2
                                         : 1;
    if (length == 1 || at + length > text.size()) {
        ++at;
        return byte;
    }
    // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. For E3 80
    // 80 the lead leaves 3, and two shifts by 6 make it 0x3000, the ideographic space.
    char32_t point = byte & (0x3F >> (length - 1));
    for (size_t i = 1; i < length; ++i) {
        point = (point << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    }
    at += length;
    return point;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

// The byte at i is read before any length check, so i must be less than s.size().
size_t valid_utf8_sequence_length(std::string_view s, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    const uint8_t lead = byte(i);
    if (lead < 0x80) {
        return 1;
    }
    size_t length = 0;
    uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as invalid: E2 82 alone needs three bytes
    // and gives 0.
    if (i + length > s.size()) {
        return 0;
    }
    if (byte(i + 1) < low || byte(i + 1) > high) {
        return 0;
    }
    for (size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) {
            return 0;
        }
    }
    return length;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    // A first guess only: each replaced byte grows to three, so the result can be longer than the
    // input.
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        const size_t length = valid_utf8_sequence_length(bytes, i);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(bytes.substr(i, length));
            i += length;
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        const size_t length = valid_utf8_sequence_length(bytes, i);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

// Works in one forward pass, since whole characters are easiest to find from the front. For "  a b
// " first becomes 2 and end finishes at 5, giving "a b"; text that is all white space gives an
// empty view.
std::string_view trim_white_space(std::string_view text) {
    size_t first = std::string_view::npos;
    size_t end = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t start = at;
        if (!is_white_space(next_code_point(text, at))) {
            if (first == std::string_view::npos) {
                first = start;
            }
            end = at;
        }
    }
    return first == std::string_view::npos ? std::string_view() : text.substr(first, end - first);
}

std::string_view utf8_prefix(std::string_view text, size_t max_bytes) {
    if (text.size() <= max_bytes) {
        return text;
    }
    // text[end] is readable because the text is longer than max_bytes. With the bytes 61 C3 A9 and
    // a limit of 2, text[2] is a continuation byte, so end drops to 1 and "a" remains.
    size_t end = max_bytes;
    // Back over the continuation bytes (10xxxxxx) of a character the cut would split.
    while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end);
}

}  // namespace kestrova
