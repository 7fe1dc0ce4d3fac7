/*
 * Computes each pixel from its position, the picture's size and a fixed integer hash, with no
 * random generator or stored state. make_screen_image() picks a colour by kind, then writes it as
 * opaque RGBA, row by row from the top.
 */
#pragma once
// Pictures that look like screens, for encoder tests and benchmarks: a desktop with windows of
// text, a flat user interface, and a photo-like area with smooth gradients and grain. Each is
// the same for the same size.

#include <algorithm>
#include <cstdint>
#include <string>

#include "screen/screen_types.h"

namespace kestrova::test {

enum class ScreenImage { DesktopText, FlatUi, Photo };

inline const char* screen_image_name(ScreenImage kind) {
    switch (kind) {
        case ScreenImage::DesktopText:
            return "desktop-text";
        case ScreenImage::FlatUi:
            return "flat-ui";
        case ScreenImage::Photo:
            return "photo";
    }
    return "";
}

// Unsigned arithmetic wraps by definition, so the result is the same on every platform. The salt
// only shifts y: salt 7 at row y gives the same as salt 3 at row y + 4.
inline uint32_t image_noise(uint32_t x, uint32_t y, uint32_t salt) {
    uint32_t h = x * 0x9E3779B1u ^ (y + salt) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

inline CapturedFrame make_screen_image(ScreenImage kind, uint32_t width, uint32_t height) {
    CapturedFrame frame;
    frame.width = width;
    frame.height = height;
    frame.rgba.resize(size_t{width} * height * 4);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = &frame.rgba[(size_t{y} * width + x) * 4];
            uint8_t r = 0, g = 0, b = 0;
            switch (kind) {
                case ScreenImage::DesktopText: {
                    // Wallpaper gradient, window panels, and glyph-like strokes in text lines.
                    r = static_cast<uint8_t>(40 + x * 60 / (width + 1));
                    // The added part stays below 80, so green runs from 70 to at most 149.
                    g = static_cast<uint8_t>(70 + y * 80 / (height + 1));
                    b = 140;
                    // Windows fill every other 480-pixel column and two of every three 300-pixel
                    // rows, less a margin at the left and top: (100, 100) is inside one, (500,
                    // 100) is wallpaper.
                    const bool in_window =
                        (x / 480) % 2 == 0 && (y / 300) % 3 != 2 && x % 480 > 20 && y % 300 > 30;
                    if (in_window) {
                        r = g = b = 250;
                        const uint32_t line = (y % 300) / 18;
                        const uint32_t in_line = (y % 300) % 18;
                        const uint32_t glyph = (x % 480) / 8;
                        // Text starts at the third 18-pixel line and inks rows 4 to 13 of each.
                        // The first hash is the same for a whole 8-pixel glyph cell and blanks
                        // about one in five, like gaps between words; the second inks about a
                        // third of the pixels in the rest.
                        if (line > 1 && in_line > 3 && in_line < 14 &&
                            image_noise(glyph, line + y / 300, 7) % 5 != 0 &&
                            (image_noise(x, y, 3) % 3 == 0)) {
                            r = g = b = static_cast<uint8_t>(20 + image_noise(x, y, 9) % 60);
                        }
                    }
                    break;
                }
                case ScreenImage::FlatUi: {
                    // Numbers the 160 × 48 tiles so that neighbours differ in colour: (200, 100)
                    // is in tile 1 + 2 × 13 = 27, which gives 220, 205, 235.
                    const uint32_t cell = (x / 160) + (y / 48) * 13;
                    r = static_cast<uint8_t>(200 + cell % 5 * 10);
                    g = static_cast<uint8_t>(205 + cell % 3 * 15);
                    b = static_cast<uint8_t>(215 + cell % 2 * 20);
                    // Tile edges: two pixels wide on the left, one high on top.
                    if (x % 160 < 2 || y % 48 < 1) {
                        r = g = b = 180;
                    }
                    break;
                }
                case ScreenImage::Photo: {
                    const double fx = double(x) / (width + 1);
                    const double fy = double(y) / (height + 1);
                    // From -6 to 6, and the same for all three channels, so it changes brightness
                    // more than hue. The middle of a large picture is about 145, 150, 135 before
                    // grain.
                    const int grain = int(image_noise(x, y, 1) % 13) - 6;
                    r = static_cast<uint8_t>(std::clamp(int(120 + 100 * fx * fy) + grain, 0, 255));
                    g = static_cast<uint8_t>(std::clamp(int(90 + 120 * fy) + grain, 0, 255));
                    b = static_cast<uint8_t>(std::clamp(int(60 + 150 * (1 - fx)) + grain, 0, 255));
                    break;
                }
            }
            p[0] = r;
            p[1] = g;
            p[2] = b;
            p[3] = 255;
        }
    }
    return frame;
}

}  // namespace kestrova::test
