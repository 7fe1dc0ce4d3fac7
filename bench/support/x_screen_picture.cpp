/*
 * Packs a frame's RGBA bytes into 32-bit pixels, copies them through an XImage into a server-side
 * pixmap and makes that the root window's background.
 */
#include "support/x_screen_picture.h"

#include <X11/Xutil.h>

#include <cstdint>
#include <vector>

namespace kestrova::bench {

void show_on_root(Display* display, const CapturedFrame& frame) {
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    std::vector<uint32_t> pixels(size_t{frame.width} * frame.height);
    for (size_t i = 0; i < pixels.size(); ++i) {
        const uint8_t* p = frame.rgba.data() + i * 4;
        // Red lands in bits 16 to 23, and alpha is dropped: bytes 255, 128, 0 become 0xFF8000.
        pixels[i] = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    }
    XImage* image =
        XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0,
                     reinterpret_cast<char*>(pixels.data()), frame.width, frame.height, 32, 0);
    const Pixmap picture = XCreatePixmap(display, root, frame.width, frame.height, 24);
    const GC gc = XCreateGC(display, picture, 0, nullptr);
    XPutImage(display, picture, gc, image, 0, 0, 0, 0, frame.width, frame.height);
    image->data = nullptr;  // the pixels belong to the vector
    XDestroyImage(image);
    XSetWindowBackgroundPixmap(display, root, picture);
    XClearWindow(display, root);
    // The background keeps the pixmap's storage alive on the server, so its id can be freed here;
    // XSync then waits until every request is processed.
    XFreeGC(display, gc);
    XFreePixmap(display, picture);
    XSync(display, False);
}

}  // namespace kestrova::bench
