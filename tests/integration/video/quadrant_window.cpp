/*
 * Opens its own connection to an X server and puts a four-coloured window at an exact spot, for
 * tests to compare with a captured picture. The constructor creates the window and its pointer,
 * waits for the first Expose and then paints once; nothing repaints later. paint() takes its
 * colours from colour_at(), so the screen and the expected values share one source. If the display
 * cannot be opened, display_ stays null, and move_pointer() and the destructor do nothing.
 */
#include "quadrant_window.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <bit>
#include <vector>

namespace kestrova::test {

QuadrantWindow::QuadrantWindow(const std::string& display_name, int x, int y, unsigned width,
                               unsigned height)
    : width_(width), height_(height) {
    display_ = XOpenDisplay(display_name.c_str());
    if (!display_) {
        return;
    }
    XSetWindowAttributes attributes{};
    // Keeps a window manager from moving or framing the window, so it stays at x, y.
    attributes.override_redirect = True;
    // Without this mask no Expose would arrive and the wait below would not end.
    attributes.event_mask = ExposureMask;
    window_ =
        XCreateWindow(display_, DefaultRootWindow(display_), x, y, width, height, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    // A solid square pointer: every bit of the source and of the mask set.
    const std::vector<char> bits(kPointerSize * kPointerSize / 8, static_cast<char>(0xFF));
    const Pixmap shape =
        XCreateBitmapFromData(display_, window_, bits.data(), kPointerSize, kPointerSize);
    XColor foreground{};
    // XColor channels have 16 bits: 255 * 257 = 65535, full intensity.
    foreground.red = kPointerColour.r * 257;
    foreground.green = kPointerColour.g * 257;
    foreground.blue = kPointerColour.b * 257;
    XColor background{};
    const Cursor pointer =
        XCreatePixmapCursor(display_, shape, shape, &foreground, &background, 0, 0);
    XDefineCursor(display_, window_, pointer);
    XFreePixmap(display_, shape);
    XMapWindow(display_, window_);
    // Drawing into a window that is not yet viewable is lost, so painting waits for Expose.
    for (XEvent event;;) {
        XNextEvent(display_, &event);
        if (event.type == Expose) {
            break;
        }
    }
    paint();
}

QuadrantWindow::~QuadrantWindow() {
    if (display_) {
        XCloseDisplay(display_);
    }
}

Rgb QuadrantWindow::colour_at(unsigned x, unsigned y) const {
    const bool right = x >= width_ / 2;
    const bool bottom = y >= height_ / 2;
    if (!bottom) {
        return right ? Rgb{0, 255, 0} : Rgb{255, 0, 0};
    }
    return right ? Rgb{255, 255, 255} : Rgb{0, 0, 255};
}

unsigned long QuadrantWindow::pixel_of(Rgb colour) const {
    const Visual* visual = DefaultVisual(display_, DefaultScreen(display_));
    const auto scaled = [](unsigned long mask, uint8_t value) {
        // Fits an 8-bit value to the channel's mask. For mask 0x07E0 the shift is 5 and the top
        // 63, so 255 gives 63 << 5 = 0x07E0.
        const int shift = std::countr_zero(mask);
        const unsigned long top = mask >> shift;
        return ((value * top / 255) << shift) & mask;
    };
    return scaled(visual->red_mask, colour.r) | scaled(visual->green_mask, colour.g) |
           scaled(visual->blue_mask, colour.b);
}

void QuadrantWindow::paint() {
    GC gc = XCreateGC(display_, window_, 0, nullptr);
    const unsigned half_width = width_ / 2;
    const unsigned half_height = height_ / 2;
    for (const auto& [x, y] : {std::pair{0u, 0u}, std::pair{half_width, 0u},
                               std::pair{0u, half_height}, std::pair{half_width, half_height}}) {
        XSetForeground(display_, gc, pixel_of(colour_at(x, y)));
        // With an odd size the spare pixel goes right or down: width 321 gives 160 and 161,
        // matching colour_at().
        XFillRectangle(display_, window_, gc, static_cast<int>(x), static_cast<int>(y),
                       x == 0 ? half_width : width_ - half_width,
                       y == 0 ? half_height : height_ - half_height);
    }
    XFreeGC(display_, gc);
    XSync(display_, False);
}

void QuadrantWindow::move_pointer(int x, int y) {
    if (!display_) {
        return;
    }
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
}

}  // namespace kestrova::test
