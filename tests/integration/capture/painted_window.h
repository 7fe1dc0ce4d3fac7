#pragma once
// A plain X client window painted with a known pattern, for tests that grab the screen or
// click on it: it sits where the test puts it (override-redirect, no window manager needed)
// and notes the clicks it receives.

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace kestrova::test {

struct Rgb {
    uint8_t r, g, b;
};

// The colour painted at a position inside the window: eight full-channel colours in small
// blocks, so that every visual, 16-bit ones included, shows them exactly.
Rgb pattern_colour(uint32_t x, uint32_t y);

class PaintedWindow {
  public:
    // Opens a connection of its own to `display_name`, maps the window at (x, y), paints it
    // and waits until the server has it.
    PaintedWindow(const std::string& display_name, int x, int y, unsigned width, unsigned height);
    ~PaintedWindow();
    PaintedWindow(const PaintedWindow&) = delete;
    PaintedWindow& operator=(const PaintedWindow&) = delete;

    Display* display() const { return display_; }
    Window window() const { return window_; }
    // Gives the window the keyboard focus.
    void focus();
    // Waits up to `limit` for a button press on the window.
    bool clicked(std::chrono::milliseconds limit);

  private:
    Display* display_ = nullptr;
    Window window_ = 0;
};

}  // namespace kestrova::test
