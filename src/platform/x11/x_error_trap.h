#pragma once
// Catching the X errors of the requests made on one of our own connections, so that a failing
// request is reported with its error code instead of reaching the process-wide handler (GDK's,
// which drops errors of connections it did not open, or Xlib's default, which ends the process).
//
// A trap hooks into its own connection only: it never calls XSetErrorHandler, so traps on
// several threads and GDK's own traps on the main thread cannot unsettle one another. Errors of
// every other connection, GDK's included, go to the process-wide handler as before.

#include <X11/Xlib.h>

#include <memory>

namespace kestrova {

class XErrorTrap {
  public:
    // Catches the errors of every request made on `display` from now on, whichever thread
    // makes it, until the trap goes. Traps on one connection may nest: an error goes to the
    // newest trap set before its request.
    explicit XErrorTrap(Display* display);
    // Waits for the server's answer to what the trap's requests still await, so that none of
    // their errors arrives after the trap has gone.
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;

    // Waits for the server to answer everything sent so far and gives the first error code
    // caught since the trap was set (0: none). The trap stays set.
    int sync_error();

    struct Hook;  // the connection's hook, in the implementation

  private:
    Display* display_;
    std::unique_ptr<Hook> hook_;
};

}  // namespace kestrova
