/*
 * Draws the tray icon in memory by testing 16 sample points per pixel against two shapes. The
 * share of samples inside the rounded square becomes the pixel's alpha, and the share of those
 * that also lie in the ring blends its colour towards white. Nothing is cached, so each call draws
 * the icon again.
 */
#include "tray/tray_icon.h"

#include <algorithm>
#include <cmath>

namespace kestrova {
namespace {

constexpr double kCornerRadius = 7.0;
constexpr double kRingOuter = 9.5;
constexpr double kRingInner = 5.5;
constexpr int kSamples = 4;  // per axis, for smooth edges

bool inside_rounded_square(double x, double y) {
    const double size = kTrayIconSize;
    // Clamping finds the nearest point of the inner box from 7 to 25. The point (0.5, 0.5) is
    // about 9.2 from (7, 7), so it falls outside the rounded corner.
    const double cx = std::clamp(x, kCornerRadius, size - kCornerRadius);
    const double cy = std::clamp(y, kCornerRadius, size - kCornerRadius);
    return std::hypot(x - cx, y - cy) <= kCornerRadius;
}

bool inside_ring(double x, double y) {
    const double d = std::hypot(x - kTrayIconSize / 2.0, y - kTrayIconSize / 2.0);
    return d <= kRingOuter && d >= kRingInner;
}

}  // namespace

TrayIcon tray_icon() {
    TrayIcon icon{kTrayIconSize, kTrayIconSize,
                  std::vector<uint8_t>(size_t{kTrayIconSize} * kTrayIconSize * 4, 0)};
    for (uint32_t py = 0; py < kTrayIconSize; ++py) {
        for (uint32_t px = 0; px < kTrayIconSize; ++px) {
            int square = 0;
            int ring = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    // Samples sit at the centres of a 4 by 4 grid, at offsets 0.125, 0.375, 0.625
                    // and 0.875.
                    const double x = px + (sx + 0.5) / kSamples;
                    const double y = py + (sy + 0.5) / kSamples;
                    if (inside_rounded_square(x, y)) {
                        ++square;
                        ring += inside_ring(x, y) ? 1 : 0;
                    }
                }
            }
            const double total = kSamples * kSamples;
            // Divides by the covered samples, not all 16, because alpha alone carries the
            // coverage; the test avoids 0/0 outside the square.
            const double white = square ? ring / static_cast<double>(square) : 0.0;
            // Accent #5b6cff blended towards white where the ring covers the pixel.
            uint8_t* pixel = &icon.rgba[(size_t{py} * kTrayIconSize + px) * 4];
            pixel[0] = static_cast<uint8_t>(std::lround(0x5b + (255 - 0x5b) * white));
            pixel[1] = static_cast<uint8_t>(std::lround(0x6c + (255 - 0x6c) * white));
            pixel[2] = 0xff;
            pixel[3] = static_cast<uint8_t>(std::lround(255 * square / total));
        }
    }
    return icon;
}

}  // namespace kestrova
