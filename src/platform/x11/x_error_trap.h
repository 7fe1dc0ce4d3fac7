#pragma once
// Catching the X errors of one request on one of our own connections, so that a failing
// request is reported with its error code instead of ending the process through Xlib's
// default handler. Requests on other connections (GDK's) go to the handler that was there.

#include <X11/Xlib.h>

namespace kestrova {

class XErrorTrap {
  public:
    explicit XErrorTrap(Display* display);
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;

    // Waits for the server to answer everything sent so far and gives the first error code
    // seen on this connection since the trap was set (0: none). The trap stays set.
    int sync_error();

  private:
    Display* display_;
};

}  // namespace kestrova
