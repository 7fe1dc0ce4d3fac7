/*
 * Checks the text form of a shortcut in both directions: parse_shortcut turns a text into a
 * Shortcut, and shortcut_display_text turns that back into one canonical spelling. Two tables pin
 * down accepted and refused texts, and a sweep over codes and modifiers then ties the two
 * functions together, so a change to one that the other does not follow fails there.
 */
#include "hotkeys/shortcut.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(ShortcutText, ParsesAndDisplaysCanonically) {
    struct Case {
        const char* text;
        Shortcut expected;
        const char* display;
    };
    // The flags after the key code stand for Ctrl, Alt, Shift and Win, in that order, and those
    // left out are false. VK numbers are decimal, so "VK44" is 0x2C and is shown by its name,
    // PrintScreen.
    const Case cases[] = {
        {"PrintScreen", {0x2C}, "PrintScreen"},
        {" ctrl + printscreen ", {0x2C, true}, "Ctrl+PrintScreen"},
        {"Control+PrintScreen", {0x2C, true}, "Ctrl+PrintScreen"},
        {"Shift+Ctrl+a", {0x41, true, false, true}, "Ctrl+Shift+A"},
        {"Meta+E", {0x45, false, false, false, true}, "Win+E"},
        {"win+alt+alt+7", {0x37, false, true, false, true}, "Alt+Win+7"},
        {"Alt+F24", {0x87, false, true}, "Alt+F24"},
        {"F01", {0x70}, "F1"},
        {"Num7", {0x67}, "Num7"},
        {"num0", {0x60}, "Num0"},
        {"VK44", {0x2C}, "PrintScreen"},
        {"VK7", {0x07}, "VK7"},
        {"vk254", {0xFE}, "VK254"},
        {"Ctrl+;", {0xBA, true}, "Ctrl+;"},
        {"\\", {0xDC}, "\\"},
        {"pageup", {0x21}, "PageUp"},
        {"Shift+ESC", {0x1B, false, false, true}, "Shift+Esc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_shortcut(c.text);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed, c.expected);
        EXPECT_EQ(shortcut_display_text(*parsed), c.display);
    }
}

TEST(ShortcutText, RefusesMalformedTexts) {
    // VK4294967340 is 2^32 + 44: cut to 32 bits it would pass as VK44, so the number must be
    // refused before it can wrap.
    for (const char* text : {"", "Ctrl+", "Ctrl+Shift", "Ctrl+A+B", "Alt+F25", "Alt+F0", "Num10",
                             "VK16", "VK0", "VK255", "VK4294967340", "F99999999999999999999",
                             "VK-1", "Hyper+A", "AB", "++", "Ctrl++", "Print Screen", "\xc3\xa9"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_shortcut(text).has_value());
    }
    // "F" alone is the letter key.
    EXPECT_EQ(parse_shortcut("F")->vk, 0x46u);
}

// Every chord the rules accept survives display and parse unchanged; every other virtual-key
// code is displayed in a form the parser refuses.
TEST(ShortcutText, DisplayRoundTripsOverEveryCode) {
    int accepted = 0;
    // Runs to 0x1FF, past the last accepted code 0xFE, so codes that do not fit in a byte are
    // tried too.
    for (uint32_t vk = 0; vk < 0x200; ++vk) {
        for (uint32_t mods = 0; mods < 16; ++mods) {
            const Shortcut shortcut{vk, (mods & 1) != 0, (mods & 2) != 0, (mods & 4) != 0,
                                    (mods & 8) != 0};
            const auto parsed = parse_shortcut(shortcut_display_text(shortcut));
            // A refusal is no failure at this point; the total below catches a code that is
            // wrongly refused or accepted. It is 243 codes times 16 modifier sets, 3888.
            if (parsed) {
                EXPECT_EQ(*parsed, shortcut) << shortcut_display_text(shortcut);
                ++accepted;
            }
        }
    }
    // 1–15, 19–90, 93–159 and 166–254 are reachable, plus none other.
    EXPECT_EQ(accepted, (15 + 72 + 67 + 89) * 16);
}

}  // namespace
}  // namespace kestrova
