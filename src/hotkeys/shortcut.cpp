/*
 * Converts between shortcut texts and virtual-key codes with modifier flags. parse_shortcut splits
 * the text at plus signs, turns modifier names into flags and gives the one remaining part to
 * parse_key_part. shortcut_display_text goes the other way using the same name table and number
 * offsets, so the text it writes for a parsed shortcut parses back to an equal one.
 */
#include "hotkeys/shortcut.h"

#include <array>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace kestrova {
namespace {

// Named keys, in search order; a name matches a whole part, ignoring ASCII case.
constexpr std::array<std::pair<std::string_view, uint32_t>, 29> kKeyNames = {{
    {"PrintScreen", 0x2C}, {"Pause", 0x13}, {"ScrollLock", 0x91}, {"Insert", 0x2D},
    {"Delete", 0x2E},      {"Home", 0x24},  {"End", 0x23},        {"PageUp", 0x21},
    {"PageDown", 0x22},    {"Left", 0x25},  {"Up", 0x26},         {"Right", 0x27},
    {"Down", 0x28},        {"Space", 0x20}, {"Tab", 0x09},        {"Enter", 0x0D},
    {"Backspace", 0x08},   {"Esc", 0x1B},   {";", 0xBA},          {"=", 0xBB},
    {",", 0xBC},           {"-", 0xBD},     {".", 0xBE},          {"/", 0xBF},
    {"`", 0xC0},           {"[", 0xDB},     {"\\", 0xDC},         {"]", 0xDD},
    {"'", 0xDE},
}};

// Changes A to Z only and leaves other bytes as they are, so the result does not depend on the
// locale.
char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string ascii_lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = ascii_lower(c);
    }
    return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::string_view trim_blanks(std::string_view text) {
    const auto is_blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// A decimal number of digits only (leading zeros allowed), refused past `max` so that no
// long text can wrap around into a valid code.
std::optional<uint32_t> bounded_decimal(std::string_view digits, uint32_t max) {
    if (digits.empty()) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Tested after each digit, so value is at most max before the next multiplication and
        // cannot overflow. With max 24, "024" gives 24 and "250" is refused at 25.
        if (value > max) {
            return std::nullopt;
        }
    }
    return static_cast<uint32_t>(value);
}

// The gaps 16 to 18, 91 to 92 and 160 to 165 are the modifier codes of the keyboard hook, which
// lets those keys pass before it looks at the bindings, so a shortcut on one could not fire.
bool is_assignable_vk_number(uint32_t n) {
    return (n >= 1 && n <= 15) || (n >= 19 && n <= 90) || (n >= 93 && n <= 159) ||
           (n >= 166 && n <= 254);
}

std::optional<uint32_t> parse_key_part(std::string_view part) {
    std::string upper(part);
    for (char& c : upper) {
        c = ascii_upper(c);
    }
    const std::string_view u = upper;
    // For these characters the virtual-key code equals the ASCII code of the uppercase form, so
    // "a" gives 0x41.
    if (u.size() == 1 && ((u[0] >= 'A' && u[0] <= 'Z') || (u[0] >= '0' && u[0] <= '9'))) {
        return static_cast<uint32_t>(u[0]);
    }
    if (u.starts_with("F")) {
        if (const auto n = bounded_decimal(u.substr(1), 24); n && *n >= 1) {
            // F1 is 0x70, so "F5" gives 0x74 and "F24" gives 0x87. A text such as "F25" fails the
            // bound, falls through to the name table and ends as none.
            return 0x6F + *n;
        }
    }
    if (u.starts_with("NUM")) {
        if (const auto n = bounded_decimal(u.substr(3), 9)) {
            return 0x60 + *n;
        }
    }
    if (u.starts_with("VK")) {
        if (const auto n = bounded_decimal(u.substr(2), 254); n && is_assignable_vk_number(*n)) {
            return *n;
        }
    }
    for (const auto& [name, vk] : kKeyNames) {
        if (equals_ignoring_ascii_case(part, name)) {
            return vk;
        }
    }
    return std::nullopt;
}

// Empty parts are kept: "Ctrl+" gives "Ctrl" and an empty part, which parse_key_part then refuses.
// The plus sign itself can therefore not name a key.
std::vector<std::string_view> split_at_plus(std::string_view text) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        const size_t plus = text.find('+', start);
        if (plus == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, plus - start));
        start = plus + 1;
    }
}

}  // namespace

std::optional<Shortcut> parse_shortcut(std::string_view text) {
    Shortcut shortcut;
    bool have_key = false;
    for (const std::string_view raw_part : split_at_plus(text)) {
        const std::string_view part = trim_blanks(raw_part);
        const std::string lower = ascii_lowered(part);
        if (lower == "ctrl" || lower == "control") {
            shortcut.ctrl = true;
        } else if (lower == "alt") {
            shortcut.alt = true;
        } else if (lower == "shift") {
            shortcut.shift = true;
        } else if (lower == "win" || lower == "meta") {
            shortcut.win = true;
        } else {
            // A second key part refuses the whole text, as in "A+B", while modifiers may come in
            // any order and may repeat.
            if (have_key) {
                return std::nullopt;
            }
            const auto vk = parse_key_part(part);
            if (!vk) {
                return std::nullopt;
            }
            shortcut.vk = *vk;
            have_key = true;
        }
    }
    // Modifiers alone, as in "Ctrl+Shift", are not a shortcut.
    if (!have_key) {
        return std::nullopt;
    }
    return shortcut;
}

std::string key_display_name(uint32_t vk) {
    // These ranges mirror parse_key_part: 0x41 gives "A", 0x67 gives "Num7" and 0x87 gives "F24".
    // Codes outside them and the name table fall back to the VK form.
    if ((vk >= 0x41 && vk <= 0x5A) || (vk >= 0x30 && vk <= 0x39)) {
        return std::string(1, static_cast<char>(vk));
    }
    if (vk >= 0x60 && vk <= 0x69) {
        return fmt::format("Num{}", vk - 0x60);
    }
    if (vk >= 0x70 && vk <= 0x87) {
        return fmt::format("F{}", vk - 0x6F);
    }
    for (const auto& [name, code] : kKeyNames) {
        if (code == vk) {
            return std::string(name);
        }
    }
    return fmt::format("VK{}", vk);
}

std::string shortcut_display_text(const Shortcut& shortcut) {
    std::string text;
    const auto add = [&](std::string_view part) {
        if (!text.empty()) {
            text += '+';
        }
        text += part;
    };
    if (shortcut.ctrl)
        add("Ctrl");
    if (shortcut.alt)
        add("Alt");
    if (shortcut.shift)
        add("Shift");
    if (shortcut.win)
        add("Win");
    add(key_display_name(shortcut.vk));
    return text;
}

}  // namespace kestrova
