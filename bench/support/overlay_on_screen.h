#pragma once
// The area overlay seen from outside the program: a few points of the busy screen watched
// until they show the overlay's dimmed frozen picture (or the picture itself again), and keys
// sent as a user's keyboard sends them (XTest).

#include <X11/Xlib.h>

#include <chrono>
#include <initializer_list>
#include <optional>
#include <vector>

#include "screen/screen_types.h"

namespace kestrova::bench {

// Where the overlay's dimmed picture is looked for, and the colours the screen has there with
// the overlay up (the picture's own under black at alpha 0x61) and without it.
struct Probe {
    int x;
    int y;
    unsigned long dimmed;
    unsigned long own;
};

// Two points near the top corners of `frame`, where no selection is drawn.
std::vector<Probe> probes_of(const CapturedFrame& frame);

// Watches the screen until every probe shows the dimmed picture (or, with `dimmed` false, the
// picture itself again), up to 30 s; when it did.
std::optional<std::chrono::steady_clock::time_point> wait_for_frozen_picture(
    Display* display, const std::vector<Probe>& probes, bool dimmed = true);

// Presses `keys` in order and releases them in reverse.
void tap(Display* display, std::initializer_list<KeySym> keys);

}  // namespace kestrova::bench
