#pragma once
// A shortcut: a Windows virtual-key code (the key identity everywhere) with four modifier
// flags. hotkeys/shortcut.h reads and writes its texts ("Ctrl+PrintScreen").

#include <cstdint>

namespace kestrova {

struct Shortcut {
    uint32_t vk = 0;
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool win = false;

    bool operator==(const Shortcut&) const = default;
};

}  // namespace kestrova
