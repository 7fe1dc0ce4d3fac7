#pragma once
// Shortcut texts ("Ctrl+PrintScreen"): parsing into a virtual-key code with four modifier
// flags, and the canonical display text. Virtual-key codes are the key identity everywhere.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "values/shortcut.h"

namespace kestrova {

// None for a text without exactly one valid key part.
std::optional<Shortcut> parse_shortcut(std::string_view text);

// Modifiers "Ctrl", "Alt", "Shift", "Win" in this order, then the key's name, joined by "+".
std::string shortcut_display_text(const Shortcut& shortcut);

// The key's name alone ("PrintScreen", "A", "F5", "Num7", "VK7").
std::string key_display_name(uint32_t vk);

}  // namespace kestrova
