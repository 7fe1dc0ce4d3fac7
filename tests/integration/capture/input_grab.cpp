/*
 * Detects another client's grab by attempting one on the root window, which the X server refuses
 * while someone else holds the device.
 */
#include "input_grab.h"

#include <X11/Xlib.h>

namespace kestrova::test {

bool input_free(Display* display) {
    const Window root = DefaultRootWindow(display);
    const bool keyboard = XGrabKeyboard(display, root, False, GrabModeAsync, GrabModeAsync,
                                        CurrentTime) == GrabSuccess;
    const bool pointer = XGrabPointer(display, root, False, ButtonPressMask, GrabModeAsync,
                                      GrabModeAsync, 0, 0, CurrentTime) == GrabSuccess;
    XUngrabKeyboard(display, CurrentTime);
    XUngrabPointer(display, CurrentTime);
    // Sends the ungrabs now; left in Xlib's buffer, they would keep both devices held.
    XSync(display, False);
    return keyboard && pointer;
}

}  // namespace kestrova::test
