/*
 * Puts a window of known colours on the screen and watches it for button presses, over one X
 * connection that the object opens and closes itself. The constructor returns once the server has
 * drawn the pattern, so another client may grab it straight away. Later calls use the same
 * connection and its event queue.
 */
#include "painted_window.h"

#include <bit>
#include <thread>

namespace kestrova::test {
namespace {

unsigned long pixel_for(const Visual* visual, Rgb colour) {
    const auto scaled = [](unsigned long mask, uint8_t value) {
        const int shift = std::countr_zero(mask);
        const unsigned long top = mask >> shift;
        // Scales 0..255 to the width of the channel: a 16-bit red mask of 0xf800 gives shift 11
        // and top 31, so 255 becomes 31 << 11 = 0xf800.
        return ((value * top / 255) << shift) & mask;
    };
    return scaled(visual->red_mask, colour.r) | scaled(visual->green_mask, colour.g) |
           scaled(visual->blue_mask, colour.b);
}

}  // namespace

Rgb pattern_colour(uint32_t x, uint32_t y) {
    static const Rgb colours[] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},     {255, 255, 0},
                                  {0, 255, 255}, {255, 0, 255}, {255, 255, 255}, {0, 0, 0}};
    // Position (0, 4) gives 0 + 1 * 5 = 5, magenta.
    return colours[(x / 4 + y / 3 * 5) % 8];
}

PaintedWindow::PaintedWindow(const std::string& display_name, int x, int y, unsigned width,
                             unsigned height) {
    display_ = XOpenDisplay(display_name.c_str());
    const int screen = DefaultScreen(display_);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = StructureNotifyMask | ExposureMask | ButtonPressMask;
    window_ =
        XCreateWindow(display_, DefaultRootWindow(display_), x, y, width, height, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    XMapWindow(display_, window_);
    // Points drawn before the window is visible would be lost, so painting waits for Expose.
    for (XEvent event;;) {
        XNextEvent(display_, &event);
        if (event.type == Expose) {
            break;
        }
    }
    Visual* visual = DefaultVisual(display_, screen);
    GC gc = XCreateGC(display_, window_, 0, nullptr);
    for (unsigned row = 0; row < height; ++row) {
        for (unsigned column = 0; column < width; ++column) {
            XSetForeground(display_, gc, pixel_for(visual, pattern_colour(column, row)));
            XDrawPoint(display_, window_, gc, column, row);
        }
    }
    XFreeGC(display_, gc);
    XSync(display_, False);
}

PaintedWindow::~PaintedWindow() {
    // Closing the connection also makes the server destroy the window.
    XCloseDisplay(display_);
}

void PaintedWindow::focus() {
    // X allows focus only on a viewable window, which the constructor's wait has ensured.
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
}

bool PaintedWindow::clicked(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        // XPending does not block, so the time limit holds; XNextEvent alone could wait forever.
        // Other events are dropped, and a press queued before the call counts too.
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == ButtonPress && event.xbutton.window == window_) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace kestrova::test
