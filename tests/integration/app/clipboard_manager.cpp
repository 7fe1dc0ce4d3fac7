/*
 * Plays the clipboard manager on an X connection and a thread of its own. The constructor takes
 * the manager selection and starts serve(), which answers selection requests until the destructor
 * stops it. A save request makes serve() act as a client for a moment: fetch() reads the picture
 * from the current owner, and only then does the window take over the clipboard and hand out the
 * stored bytes. Once the thread runs, the connection belongs to it until it is joined; the stop
 * flag, the wake descriptor and the saved byte count are what cross between threads.
 */
#include "clipboard_manager.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace kestrova::test {
namespace {

// The order of the members is the order in which intern() fills them, by position.
struct Atoms {
    Atom manager, save_targets, clipboard, targets, png, incr, incoming;
};

Atoms intern(Display* display) {
    return {XInternAtom(display, "CLIPBOARD_MANAGER", False),
            XInternAtom(display, "SAVE_TARGETS", False),
            XInternAtom(display, "CLIPBOARD", False),
            XInternAtom(display, "TARGETS", False),
            XInternAtom(display, "image/png", False),
            XInternAtom(display, "INCR", False),
            XInternAtom(display, "KESTROVA_TEST_SAVED", False)};
}

// A requestor may be gone by the time it is answered; that is no fault of the stand-in's.
int ignore_errors(Display*, XErrorEvent*) {
    // Xlib's default handler ends the process on an error; returning from this one lets it go on.
    // The handler holds for the whole process, not just this connection.
    return 0;
}

// Tells the requestor that its request is done. A property of None means refusal; otherwise the
// data must already be in that property, as the requestor may read it as soon as this arrives.
void answer(Display* display, const XSelectionRequestEvent& request, Atom property) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.property = property;
    reply.xselection.time = request.time;
    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
    XFlush(display);
}

// The next event of `type` for `window` within ten seconds.
bool next_event(Display* display, Window window, int type, XEvent& event) {
    const int fd = ConnectionNumber(display);
    // Only waits that end empty are counted: 200 of 50 ms make the ten seconds. Events that don't
    // match are dropped from the queue.
    for (int waited = 0; waited < 200;) {
        // Xlib may already have read events into its own queue, where poll() on the socket would
        // not see them, so the queue is asked first.
        if (!XPending(display)) {
            pollfd readable{fd, POLLIN, 0};
            if (poll(&readable, 1, 50) == 0) {
                ++waited;
            }
            continue;
        }
        XNextEvent(display, &event);
        if (event.type == type && event.xany.window == window) {
            return true;
        }
    }
    return false;
}

// Reads and deletes the property; its bytes, and its type.
std::vector<unsigned char> take_property(Display* display, Window window, Atom property,
                                         Atom& type) {
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The length is in units of four bytes, so this asks for the whole property. Deleting it on
    // reading is also what tells an incremental sender to write the next piece.
    XGetWindowProperty(display, window, property, 0, LONG_MAX / 4, True, AnyPropertyType, &type,
                       &format, &count, &after, &data);
    std::vector<unsigned char> bytes;
    if (data) {
        // The count is in items of `format` bits: 1000 items of format 8 are 1000 bytes.
        bytes.assign(data, data + count * (format / 8));
        XFree(data);
    }
    return bytes;
}

// Converts the CLIPBOARD to image/png and reads it whole, in one piece or incrementally.
std::vector<unsigned char> fetch(Display* display, Window window, const Atoms& atoms, Time time) {
    XConvertSelection(display, atoms.clipboard, atoms.png, atoms.incoming, window, time);
    XFlush(display);
    XEvent event;
    // A property of None is the owner's refusal, and ends like a timeout: with no bytes.
    if (!next_event(display, window, SelectionNotify, event) || event.xselection.property == None) {
        return {};
    }
    Atom type = None;
    std::vector<unsigned char> bytes = take_property(display, window, atoms.incoming, type);
    // An INCR property announces a transfer in pieces and holds no picture data. Reading it above
    // has deleted it, which starts the transfer.
    if (type != atoms.incr) {
        return type == atoms.png ? bytes : std::vector<unsigned char>{};
    }
    bytes.clear();
    for (;;) {
        if (!next_event(display, window, PropertyNotify, event)) {
            // A transfer that stalls gives nothing at all, so half a picture is never taken for a
            // whole one.
            return {};
        }
        // Deleting a piece raises a PropertyNotify too; only a new value means there is something
        // to read.
        if (event.xproperty.atom != atoms.incoming || event.xproperty.state != PropertyNewValue) {
            continue;
        }
        const auto chunk = take_property(display, window, atoms.incoming, type);
        // An empty piece marks the end of the transfer.
        if (chunk.empty()) {
            return bytes;
        }
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    }
}

}  // namespace

ClipboardManagerStandIn::ClipboardManagerStandIn(const std::string& display_name) {
    display_ = XOpenDisplay(display_name.c_str());
    // Without a display no thread starts, and running() stays false.
    if (!display_) {
        return;
    }
    XSetErrorHandler(ignore_errors);
    XSetWindowAttributes attributes{};
    // fetch() depends on this mask: without it no PropertyNotify would arrive and an incremental
    // transfer would time out.
    attributes.event_mask = PropertyChangeMask;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, CopyFromParent,
                            InputOnly, CopyFromParent, CWEventMask, &attributes);
    XSetSelectionOwner(display_, intern(display_).manager, window_, CurrentTime);
    // Waits until the server has handled the claim, so a program started after the constructor can
    // find the manager.
    XSync(display_, False);
    wake_fd_ = eventfd(0, EFD_CLOEXEC);
    // Last, since serve() uses the connection, the window and the wake descriptor from its first
    // lines.
    thread_ = std::thread([this] { serve(); });
}

ClipboardManagerStandIn::~ClipboardManagerStandIn() {
    if (thread_.joinable()) {
        // Set before the wake-up, so that the loop finds it when poll() returns. The join then has
        // to come before the descriptor and the display are closed, as the thread uses both.
        stopping_ = true;
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = write(wake_fd_, &one, sizeof one);
        thread_.join();
    }
    if (wake_fd_ >= 0) {
        close(wake_fd_);
    }
    if (display_) {
        XCloseDisplay(display_);
    }
}

void ClipboardManagerStandIn::serve() {
    const Atoms atoms = intern(display_);
    std::vector<unsigned char> saved;
    pollfd watched[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    while (!stopping_) {
        if (!XPending(display_)) {
            poll(watched, 2, 1000);
            continue;
        }
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != SelectionRequest) {
            continue;
        }
        const XSelectionRequestEvent request = event.xselectionrequest;
        // Old clients may leave the property out; the convention is then to use the target's name
        // as the property.
        const Atom property = request.property == None ? request.target : request.property;
        if (request.selection == atoms.manager && request.target == atoms.save_targets) {
            // GTK asks again as its loop ends; what is saved already stays saved.
            if (XGetSelectionOwner(display_, atoms.clipboard) == window_) {
                // Fetching here would send the request to this same thread, which could not answer
                // it while waiting for the reply.
                answer(display_, request, property);
                continue;
            }
            // The picture first, from the program that owns the clipboard; then the clipboard.
            auto fetched = fetch(display_, window_, atoms, request.time);
            answer(display_, request, fetched.empty() ? None : property);
            if (!fetched.empty()) {
                // Replaced only by a complete picture; a failed fetch leaves the earlier one in
                // place.
                saved = std::move(fetched);
                XSetSelectionOwner(display_, atoms.clipboard, window_, CurrentTime);
                XFlush(display_);
                saved_bytes_ = saved.size();
            }
        } else if (request.selection == atoms.clipboard && request.target == atoms.targets) {
            // Xlib takes data of format 32 as an array of longs, which is what Atom is, and counts
            // items, hence 2 below.
            const Atom offered[] = {atoms.targets, atoms.png};
            XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered), 2);
            answer(display_, request, property);
        } else if (request.selection == atoms.clipboard && request.target == atoms.png &&
                   !saved.empty()) {
            XChangeProperty(display_, request.requestor, property, atoms.png, 8, PropModeReplace,
                            saved.data(), static_cast<int>(saved.size()));
            answer(display_, request, property);
        } else {
            // Refuses the rest, including a request for the picture before one has been saved, so
            // that no requestor is left waiting.
            answer(display_, request, None);
        }
    }
}

}  // namespace kestrova::test
