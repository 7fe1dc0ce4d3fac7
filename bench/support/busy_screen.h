#pragma once
// A busy 1920x1080 screen like the ones users capture: a photo wallpaper with grain, a text
// editor with lines of code and prose in several sizes, a settings-like panel with a sidebar,
// buttons and headings, a photo viewer with gradients and noise, and a task bar. Rendered with
// cairo's text and shapes, so its letters are real anti-aliased glyphs; the same for the same
// size and fonts.

#include <cstdint>

#include "screen/screen_types.h"

namespace kestrova::bench {

// Opaque RGBA, rows top-down.
CapturedFrame busy_screen(uint32_t width = 1920, uint32_t height = 1080);

}  // namespace kestrova::bench
