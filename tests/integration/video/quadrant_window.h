#pragma once
// A test client on an X server: a window split into four flat colours (red top left, green top
// right, blue bottom left, white bottom right), so that a flipped, mirrored or channel-swapped
// picture shows, with a solid magenta 16 × 16 pointer of its own, and the pointer moved by XTest.

#include <X11/Xlib.h>

#include <cstdint>
#include <string>

namespace kestrova::test {

struct Rgb {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
};

inline constexpr Rgb kPointerColour{255, 0, 255};
inline constexpr int kPointerSize = 16;

class QuadrantWindow {
  public:
    // Mapped, painted and on the screen when the constructor returns.
    QuadrantWindow(const std::string& display_name, int x, int y, unsigned width, unsigned height);
    ~QuadrantWindow();
    QuadrantWindow(const QuadrantWindow&) = delete;
    QuadrantWindow& operator=(const QuadrantWindow&) = delete;

    // The colour painted at (x, y) of the window.
    Rgb colour_at(unsigned x, unsigned y) const;
    // Moves the pointer to (x, y) of the screen and waits for the server to have done it.
    void move_pointer(int x, int y);

  private:
    void paint();
    unsigned long pixel_of(Rgb colour) const;

    Display* display_ = nullptr;
    Window window_ = 0;
    unsigned width_ = 0;
    unsigned height_ = 0;
};

}  // namespace kestrova::test
