#include "platform/x11/x_error_trap.h"

// Xlib's interface for extension writers: a connection's asynchronous handlers see every error
// of that connection before the process-wide handler does, and can keep it from going there.
#include <X11/Xlibint.h>

#include <atomic>

namespace kestrova {

struct XErrorTrap::Hook {
    _XAsyncHandler handler{};
    unsigned long first_request = 0;  // the serial of the trap's first request
    std::atomic<int> error{0};
};

namespace {

// Runs with the connection locked, on whichever thread reads the error, for every error and
// every reply nobody waits for.
Bool catch_error(Display* display, xReply* reply, char*, int, XPointer data) {
    if (reply->generic.type != X_Error) {
        return False;
    }
    auto* hook = reinterpret_cast<XErrorTrap::Hook*>(data);
    // Xlib has just taken the error's full serial as the last request read.
    if (X_DPY_GET_LAST_REQUEST_READ(display) < hook->first_request) {
        return False;  // an error of an earlier request: not this trap's
    }
    int none = 0;
    hook->error.compare_exchange_strong(none, reinterpret_cast<xError*>(reply)->errorCode);
    return True;
}

}  // namespace

XErrorTrap::XErrorTrap(Display* display) : display_(display), hook_(std::make_unique<Hook>()) {
    LockDisplay(display_);
    hook_->first_request = NextRequest(display_);
    hook_->handler.handler = catch_error;
    hook_->handler.data = reinterpret_cast<XPointer>(hook_.get());
    hook_->handler.next = display_->async_handlers;
    display_->async_handlers = &hook_->handler;
    UnlockDisplay(display_);
}

XErrorTrap::~XErrorTrap() {
    // After a sync, or a request whose reply came, nothing of the trap's is still to come.
    if (LastKnownRequestProcessed(display_) + 1 < NextRequest(display_)) {
        XSync(display_, False);
    }
    LockDisplay(display_);
    DeqAsyncHandler(display_, &hook_->handler);
    UnlockDisplay(display_);
}

int XErrorTrap::sync_error() {
    XSync(display_, False);
    return hook_->error.load();
}

}  // namespace kestrova
