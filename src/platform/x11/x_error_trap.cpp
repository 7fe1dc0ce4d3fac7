#include "platform/x11/x_error_trap.h"

#include <mutex>

namespace kestrova {
namespace {

// One trap at a time in the process: the handler is process-wide state in Xlib.
std::mutex g_trap_mutex;  // traps never nest
Display* g_trapped_display = nullptr;
int g_trapped_error = 0;
XErrorHandler g_previous_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* event) {
    if (display == g_trapped_display) {
        if (g_trapped_error == 0) {
            g_trapped_error = event->error_code;
        }
        return 0;
    }
    return g_previous_handler ? g_previous_handler(display, event) : 0;
}

}  // namespace

XErrorTrap::XErrorTrap(Display* display) : display_(display) {
    g_trap_mutex.lock();
    XSync(display_, False);
    g_trapped_display = display_;
    g_trapped_error = 0;
    g_previous_handler = XSetErrorHandler(on_x_error);
}

XErrorTrap::~XErrorTrap() {
    XSync(display_, False);
    XSetErrorHandler(g_previous_handler);
    g_trapped_display = nullptr;
    g_previous_handler = nullptr;
    g_trap_mutex.unlock();
}

int XErrorTrap::sync_error() {
    XSync(display_, False);
    return g_trapped_error;
}

}  // namespace kestrova
