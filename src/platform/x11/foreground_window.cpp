/*
 * Asks the X server which window is active and reports its title, handle and visible rectangle in
 * root coordinates, or the reason why it cannot be used. Each call opens a display connection of
 * its own and closes it on return, so no X state is kept between calls. A pick reads the active
 * window from the root, then checks its state and owner, and only then measures it and reads its
 * title. The window may vanish between any two requests, so these steps run under an error trap.
 */
#include "platform/x11/foreground_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <vector>

#include "platform/x11/x_error_trap.h"

namespace kestrova {
namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

constexpr int kIconicState = 3;  // ICCCM WM_STATE value of a minimised window

// The 32-bit items of a window property (Xlib hands them over as longs), empty when the
// property is absent or of another format.
std::vector<unsigned long> read_cardinals(Display* display, Window window, const char* name,
                                          Atom type = AnyPropertyType) {
    Atom actual_type;
    int format;
    unsigned long count, remaining;
    unsigned char* data = nullptr;
    const Atom property = XInternAtom(display, name, False);
    std::vector<unsigned long> values;
    // The length counts 32-bit units, so at most 1024 items are read and a longer list is cut
    // there. On a type other than the one asked for, Xlib reports zero items and the result stays
    // empty.
    if (XGetWindowProperty(display, window, property, 0, 1024, False, type, &actual_type, &format,
                           &count, &remaining, &data) == Success &&
        data) {
        if (format == 32) {
            // Where a long has 64 bits, each item takes 8 bytes in memory although the format says
            // 32, so the buffer must be walked as longs.
            const auto* items = reinterpret_cast<const unsigned long*>(data);
            values.assign(items, items + count);
        }
        XFree(data);
    }
    return values;
}

// None when the property is absent or not UTF8_STRING; a property that is set but empty gives an
// empty string instead, so callers can tell the two apart.
std::optional<std::string> read_utf8_property(Display* display, Window window, const char* name) {
    Atom actual_type;
    int format;
    unsigned long count, remaining;
    unsigned char* data = nullptr;
    const Atom property = XInternAtom(display, name, False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    std::optional<std::string> text;
    if (XGetWindowProperty(display, window, property, 0, 65536, False, utf8, &actual_type, &format,
                           &count, &remaining, &data) == Success &&
        data) {
        if (actual_type == utf8 && format == 8) {
            text = std::string(reinterpret_cast<const char*>(data), count);
        }
        XFree(data);
    }
    return text;
}

// WM_NAME in whatever encoding the client chose (Latin-1 STRING, COMPOUND_TEXT, UTF8_STRING).
std::string read_wm_name(Display* display, Window window) {
    XTextProperty property{};
    std::string title;
    if (!XGetWMName(display, window, &property) || !property.value) {
        return title;
    }
    char** list = nullptr;
    int count = 0;
    // A positive result counts characters that could not be converted, and the list is still
    // usable then; only negative results are errors.
    if (Xutf8TextPropertyToTextList(display, &property, &list, &count) >= Success && list) {
        if (count > 0 && list[0]) {
            title = list[0];
        }
        XFreeStringList(list);
    }
    XFree(property.value);
    return title;
}

bool has_state(Display* display, Window window, const char* state_name) {
    const Atom state = XInternAtom(display, state_name, False);
    for (const unsigned long atom : read_cardinals(display, window, "_NET_WM_STATE", XA_ATOM)) {
        if (atom == state) {
            return true;
        }
    }
    return false;
}

// Either sign is enough: WM_STATE is the older ICCCM property, _NET_WM_STATE_HIDDEN the EWMH one,
// and a window manager may set just one of them.
bool is_minimized(Display* display, Window window) {
    const auto wm_state = read_cardinals(display, window, "WM_STATE");
    return (!wm_state.empty() && wm_state.front() == kIconicState) ||
           has_state(display, window, "_NET_WM_STATE_HIDDEN");
}

// The top-level ancestor just below the root: the window manager's frame, or the window itself.
std::optional<Window> frame_of(Display* display, Window window, Window root) {
    Window current = window;
    while (true) {
        Window found_root, parent;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, current, &found_root, &parent, &children, &count)) {
            return std::nullopt;
        }
        if (children) {
            XFree(children);
        }
        // The parent is None only when the current window is the root itself. For a client inside
        // a frame, the first turn climbs to the frame and the second returns it.
        if (parent == root || parent == None) {
            return current;
        }
        current = parent;
    }
}

// Held in 64 bits so that adding or subtracting extents cannot wrap before the range is checked
// with fits_i32.
struct Bounds {
    int64_t x, y, width, height;
    bool from_frame_extents;
};

std::optional<Bounds> window_bounds(Display* display, Window window, Window root,
                                    const XWindowAttributes& attributes) {
    int client_x = 0, client_y = 0;
    Window child;
    // The position in the attributes is relative to the parent, which may be a frame, so the
    // client's own corner is translated to root coordinates instead.
    if (!XTranslateCoordinates(display, window, root, 0, 0, &client_x, &client_y, &child)) {
        return std::nullopt;
    }
    const int64_t width = attributes.width, height = attributes.height;
    // Client-side decorations draw a shadow inside the window: the visible frame is smaller.
    const auto gtk = read_cardinals(display, window, "_GTK_FRAME_EXTENTS", XA_CARDINAL);
    if (gtk.size() == 4) {
        const auto left = static_cast<int64_t>(gtk[0]), right = static_cast<int64_t>(gtk[1]);
        const auto top = static_cast<int64_t>(gtk[2]), bottom = static_cast<int64_t>(gtk[3]);
        // A window at (100, 100) of 800 x 600 with extents 20, 20, 15, 25 gives (120, 115) and 760
        // x 560.
        return Bounds{client_x + left, client_y + top, width - left - right, height - top - bottom,
                      true};
    }
    // A window manager's frame adds its borders and title bar around the client.
    const auto net = read_cardinals(display, window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    if (net.size() == 4) {
        const auto left = static_cast<int64_t>(net[0]), right = static_cast<int64_t>(net[1]);
        const auto top = static_cast<int64_t>(net[2]), bottom = static_cast<int64_t>(net[3]);
        // A client at (100, 130) of 800 x 600 with extents 2, 2, 30, 2 gives (98, 100) and 804 x
        // 632.
        return Bounds{client_x - left, client_y - top, width + left + right, height + top + bottom,
                      true};
    }
    const auto frame = frame_of(display, window, root);
    if (!frame) {
        return std::nullopt;
    }
    Window geometry_root;
    int x, y;
    unsigned int frame_width, frame_height, border, depth;
    if (!XGetGeometry(display, *frame, &geometry_root, &x, &y, &frame_width, &frame_height, &border,
                      &depth)) {
        return std::nullopt;
    }
    // X gives the position of the border's outer corner but the size without the border, so the
    // border is added twice: 800 wide with a border of 1 makes 802.
    return Bounds{x, y, static_cast<int64_t>(frame_width) + 2 * int64_t{border},
                  static_cast<int64_t>(frame_height) + 2 * int64_t{border}, false};
}

bool fits_i32(int64_t value) {
    return value >= INT32_MIN && value <= INT32_MAX;
}

class X11ForegroundWindowSource final : public ForegroundWindowSource {
  public:
    X11ForegroundWindowSource(std::string display_name, std::function<bool(uint64_t)> is_own_window)
        : display_name_(std::move(display_name)), is_own_window_(std::move(is_own_window)) {}

    Result<ForegroundWindow, WindowPickError> pick_foreground_window() override;
    DesktopArea virtual_desktop() override;

  private:
    std::string display_name_;
    // May be empty, and is then skipped; otherwise it runs on the thread that asks for the pick.
    std::function<bool(uint64_t)> is_own_window_;
};

Result<ForegroundWindow, WindowPickError> X11ForegroundWindowSource::pick_foreground_window() {
    // A null name makes Xlib use the DISPLAY environment variable.
    DisplayHandle display(XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str()));
    if (!display) {
        return unexpected(WindowPickError::NoForegroundWindow);
    }
    Display* d = display.get();
    const Window root = DefaultRootWindow(d);
    const auto active = read_cardinals(d, root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (active.empty() || active.front() == None) {
        return unexpected(WindowPickError::NoForegroundWindow);
    }
    const Window window = active.front();

    // Needed before the first request on the window: if that window is gone, the server answers
    // with an error, and Xlib's default handler would end the process. Declared after the display
    // handle, the trap is destroyed while the connection is still open.
    XErrorTrap trap(d);
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(d, window, &attributes) || trap.sync_error() != 0) {
        return unexpected(WindowPickError::InvalidWindow);
    }
    const bool minimized = is_minimized(d, window);
    // Minimised windows are usually unmapped too, so the map state counts only for the others;
    // without that test they would be reported as hidden.
    if (!minimized && attributes.map_state != IsViewable) {
        return unexpected(WindowPickError::WindowHidden);
    }
    if (minimized) {
        return unexpected(WindowPickError::WindowMinimized);
    }
    // The client sets _NET_WM_PID itself and may leave it out, so the callback is a second way to
    // recognise the program's own windows.
    const auto pid = read_cardinals(d, window, "_NET_WM_PID", XA_CARDINAL);
    const bool own_pid = !pid.empty() && pid.front() == static_cast<unsigned long>(getpid());
    if (own_pid || (is_own_window_ && is_own_window_(window))) {
        return unexpected(WindowPickError::ForegroundIsKestrova);
    }
    const auto bounds = window_bounds(d, window, root, attributes);
    // The trap is asked again because the window may have gone while it was measured. Extents
    // larger than the window give a size of zero or less, which is refused here, and the range
    // checks keep the casts below from losing anything.
    if (!bounds || trap.sync_error() != 0 || bounds->width <= 0 || bounds->height <= 0 ||
        !fits_i32(bounds->x) || !fits_i32(bounds->y) || !fits_i32(bounds->width) ||
        !fits_i32(bounds->height)) {
        return unexpected(WindowPickError::InvalidWindowBounds);
    }
    const auto net_name = read_utf8_property(d, window, "_NET_WM_NAME");
    ForegroundWindow picked;
    // WM_NAME is read only when _NET_WM_NAME gave no text at all; an empty one still counts as the
    // title.
    picked.title = window_title_limited(net_name ? *net_name : read_wm_name(d, window));
    picked.handle = window;
    picked.x = static_cast<int32_t>(bounds->x);
    picked.y = static_cast<int32_t>(bounds->y);
    picked.width = static_cast<int32_t>(bounds->width);
    picked.height = static_cast<int32_t>(bounds->height);
    // True when either frame extents property gave the rectangle, false when it was measured from
    // the outermost frame.
    picked.from_dwm = bounds->from_frame_extents;
    return picked;
}

DesktopArea X11ForegroundWindowSource::virtual_desktop() {
    DisplayHandle display(XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str()));
    if (!display) {
        return {};
    }
    Screen* screen = DefaultScreenOfDisplay(display.get());
    // Xlib holds the screen size the server sent when the connection opened, so a new connection
    // for each call picks up a changed resolution.
    return DesktopArea{0, 0, WidthOfScreen(screen), HeightOfScreen(screen)};
}

}  // namespace

std::unique_ptr<ForegroundWindowSource> make_x11_foreground_window_source(
    std::string display_name, std::function<bool(uint64_t)> is_own_window) {
    return std::make_unique<X11ForegroundWindowSource>(std::move(display_name),
                                                       std::move(is_own_window));
}

}  // namespace kestrova
