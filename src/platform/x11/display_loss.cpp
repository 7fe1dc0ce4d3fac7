/*
 * Routes Xlib's fatal I/O error to one process-wide callback, kept in a global pointer that is set
 * before the handler is registered, so the handler finds a callback whenever it runs.
 */
#include "platform/x11/display_loss.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace kestrova {
namespace {

std::function<void(const std::string&)>* g_on_loss = nullptr;

int on_io_error(Display* display) {
    // Taken first, since the calls below may change errno.
    const int error = errno;
    const char* name = display ? DisplayString(display) : "";
    (*g_on_loss)(fmt::format("{} ({})", name ? name : "", std::strerror(error)));
    _exit(1);  // on_loss ends the process; returning to Xlib would exit() instead
}

}  // namespace

void hand_display_loss_to(std::function<void(const std::string& reason)> on_loss) {
    delete g_on_loss;
    g_on_loss = new std::function<void(const std::string&)>(std::move(on_loss));
    XSetIOErrorHandler(on_io_error);
}

}  // namespace kestrova
