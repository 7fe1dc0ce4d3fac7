/*
 * Tells when a still picture of the screen, plain or dimmed, has appeared on an X display, and
 * sends key presses to it. probes_of takes a few points and their expected colours from a frame,
 * and wait_for_frozen_picture polls the root window until all of them match.
 */
#include "support/overlay_on_screen.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>
#include <thread>
#include <utility>

namespace kestrova::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Allows each channel to be off by 3, which absorbs rounding in the dimming.
bool near_colour(unsigned long found, unsigned long wanted) {
    for (int shift : {16, 8, 0}) {
        if (std::abs(int((found >> shift) & 0xff) - int((wanted >> shift) & 0xff)) > 3) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::vector<Probe> probes_of(const CapturedFrame& frame) {
    std::vector<Probe> probes;
    for (const auto& [x, y] : {std::pair{4, 4}, std::pair{int(frame.width) - 4, 4}}) {
        const uint8_t* p = frame.rgba.data() + (size_t(y) * frame.width + x) * 4;
        // Scales a channel to 158/255 of its value, rounding down: 255 becomes 158 and 100 becomes
        // 61.
        const auto dim = [](uint8_t c) { return (unsigned long)(c * 158 / 255); };
        probes.push_back({x, y, dim(p[0]) << 16 | dim(p[1]) << 8 | dim(p[2]),
                          (unsigned long)p[0] << 16 | (unsigned long)p[1] << 8 | p[2]});
    }
    return probes;
}

// Returns the time at which a round of probes matched, or nothing after 30 seconds. A pixel that
// can't be read counts as not shown.
std::optional<Clock::time_point> wait_for_frozen_picture(Display* display,
                                                         const std::vector<Probe>& probes,
                                                         bool dimmed) {
    const auto limit = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < limit) {
        bool shown = true;
        for (const Probe& probe : probes) {
            XImage* image = XGetImage(display, DefaultRootWindow(display), probe.x, probe.y, 1, 1,
                                      AllPlanes, ZPixmap);
            shown = shown && image &&
                    near_colour(XGetPixel(image, 0, 0), dimmed ? probe.dimmed : probe.own);
            if (image) {
                XDestroyImage(image);
            }
        }
        if (shown) {
            return Clock::now();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return std::nullopt;
}

void tap(Display* display, std::initializer_list<KeySym> keys) {
    std::vector<KeyCode> codes;
    for (const KeySym key : keys) {
        codes.push_back(XKeysymToKeycode(display, key));
    }
    for (const KeyCode code : codes) {
        XTestFakeKeyEvent(display, code, True, 0);
    }
    // Releases in reverse order, so a modifier listed first is held down around the keys after it.
    for (auto code = codes.rbegin(); code != codes.rend(); ++code) {
        XTestFakeKeyEvent(display, *code, False, 0);
    }
    XFlush(display);
}

}  // namespace kestrova::bench
