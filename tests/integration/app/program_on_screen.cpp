/*
 * Runs the tests' side of a private X server: `SetUp` connects to it and paints a root pattern in
 * which a pixel's colour follows from its position, so a captured frame can be compared pixel by
 * pixel. The program is a separate process, so its progress is seen only from outside, in its log
 * and in the server's window tree, and `wait_until` polls both. The window helpers trap X errors
 * because windows can vanish between two requests. Helpers that take the fixture's `display` need
 * a `SetUp` that succeeded.
 */
#include "program_on_screen.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "png/png.h"

// Last: Xlib defines macros (None, Status) that clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/x11/x_error_trap.h"

namespace kestrova::test {

namespace fs = std::filesystem;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One last check counts a condition that came true during the final sleep, and gives a limit
    // of zero a single try.
    return done();
}

// The casts wrap each channel at 256. At (100, 50) red is 350 - 256 = 94, green is 250 + 14 - 256
// = 8 and blue is 100 ^ 50 = 86, which gives 0x5e0856.
uint32_t pattern_pixel(int x, int y) {
    const auto red = static_cast<uint8_t>(x * 3 + y);
    const auto green = static_cast<uint8_t>(y * 5 + x / 7);
    const auto blue = static_cast<uint8_t>((x ^ y) & 0xff);
    return (uint32_t(red) << 16) | (uint32_t(green) << 8) | blue;
}

XPixmapId pattern_pixmap(Display* display, int width, int height, int from_x, int from_y) {
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    XImage* image = XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0, nullptr,
                                 width, height, 32, 0);
    // XCreateImage was given 0 for the line length and worked it out itself, so the buffer can be
    // sized only now. It must come from malloc, since XDestroyImage frees it with the image.
    image->data = static_cast<char*>(std::malloc(size_t(image->bytes_per_line) * height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            XPutPixel(image, x, y, pattern_pixel(from_x + x, from_y + y));
        }
    }
    // The depth has to equal the image's and, for use as a root background, the root window's; X
    // answers a mismatch with BadMatch.
    const Pixmap pixmap = XCreatePixmap(display, root, width, height, 24);
    const GC gc = XCreateGC(display, pixmap, 0, nullptr);
    XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, width, height);
    XFreeGC(display, gc);
    XDestroyImage(image);
    return pixmap;
}

void paint_root_pattern(Display* display, int width, int height) {
    const Window root = DefaultRootWindow(display);
    XSetWindowBackgroundPixmap(display, root, pattern_pixmap(display, width, height, 0, 0));
    // Setting a background does not repaint what is already on screen; clearing the window does.
    // The sync then waits until the server has drawn it.
    XClearWindow(display, root);
    XSync(display, False);
}

size_t pattern_mismatches(const CapturedFrame& image, int x, int y) {
    size_t differing = 0;
    for (uint32_t row = 0; row < image.height; ++row) {
        for (uint32_t column = 0; column < image.width; ++column) {
            const uint32_t expected =
                pattern_pixel(x + static_cast<int>(column), y + static_cast<int>(row));
            const uint8_t* p = &image.rgba[(size_t(row) * image.width + column) * 4];
            const uint32_t found = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
            // Alpha counts too: a pixel of the right colour that is not fully opaque is a
            // mismatch.
            if (found != expected || p[3] != 255) {
                ++differing;
            }
        }
    }
    return differing;
}

namespace {

// The window's place and size when it carries this exact title. The program creates and destroys
// windows while the test looks: one gone meanwhile is no match, not an X error that ends the test.
std::optional<MappedWindow> titled_window(Display* display, Window window,
                                          const std::string& title) {
    XErrorTrap trap(display);
    char* name = nullptr;
    const bool titled = XFetchName(display, window, &name) && name && title == name;
    if (name)
        XFree(name);
    XWindowAttributes attributes;
    if (!titled || !XGetWindowAttributes(display, window, &attributes)) {
        return std::nullopt;
    }
    Window child = 0;
    MappedWindow found{window};
    // The attributes give a position relative to the parent, which may be a window manager's
    // frame, so the window's own corner is translated to root coordinates.
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &found.x, &found.y,
                          &child);
    found.width = attributes.width;
    found.height = attributes.height;
    found.viewable = attributes.map_state == IsViewable;
    // A window destroyed between the requests above leaves an error here, and the partly read
    // values are dropped.
    if (trap.sync_error() != 0) {
        return std::nullopt;
    }
    return found;
}

}  // namespace

namespace {

// The windows titled `title` among the children of `parent`, and inside the untitled ones down
// to `depth` levels: a window manager puts each top-level into a frame of its own.
void collect_titled(Display* display, Window parent, const std::string& title, int depth,
                    std::vector<MappedWindow>& found) {
    Window root = 0, above = 0, *children = nullptr;
    unsigned count = 0;
    {
        XErrorTrap trap(display);  // a frame may go while it is looked into
        if (!XQueryTree(display, parent, &root, &above, &children, &count) ||
            trap.sync_error() != 0) {
            return;
        }
    }
    // XQueryTree lists children from bottom to top, which gives `found` its order. A window that
    // matches is not searched any further.
    for (unsigned i = 0; i < count; ++i) {
        if (const auto window = titled_window(display, children[i], title)) {
            found.push_back(*window);
        } else if (depth > 0) {
            collect_titled(display, children[i], title, depth - 1, found);
        }
    }
    if (children)
        XFree(children);
}

}  // namespace

std::vector<MappedWindow> find_top_levels(Display* display, const std::string& title) {
    std::vector<MappedWindow> found;
    // Depth 2 covers three levels: the root's children, their children and their grandchildren.
    collect_titled(display, DefaultRootWindow(display), title, 2, found);
    return found;
}

std::optional<MappedWindow> largest_window(const std::vector<MappedWindow>& windows) {
    // On a tie the earlier window stays, which in a list from `find_top_levels` is the lower one
    // in the stack.
    const auto largest = std::max_element(windows.begin(), windows.end(),
                                          [](const MappedWindow& a, const MappedWindow& b) {
                                              return a.width * a.height < b.width * b.height;
                                          });
    if (largest == windows.end()) {
        return std::nullopt;
    }
    return *largest;
}

std::optional<MappedWindow> find_top_level(Display* display, const std::string& title) {
    return largest_window(find_top_levels(display, title));
}

void request_close(Display* display, XWindowId window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window, whatever events it selected. The flush only sends the request, so callers have to
    // poll for its effect.
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

bool keyboard_taken(Display* display) {
    const int grabbed = XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync,
                                      GrabModeAsync, CurrentTime);
    if (grabbed == GrabSuccess) {
        // Let go at once, or this probe would itself keep the keyboard from the program. The sync
        // makes sure the release has been handled before returning.
        XUngrabKeyboard(display, CurrentTime);
    }
    XSync(display, False);
    return grabbed == AlreadyGrabbed;
}

namespace {

std::pair<int, int> screen_size(const std::string& screen) {
    const auto by = screen.find('x');
    // For "1280x720x24" `by` is 4: atoi stops at the first 'x' and gives 1280, then reads "720x24"
    // from index 5 and gives 720.
    return {std::atoi(screen.c_str()), std::atoi(screen.c_str() + by + 1)};
}

}  // namespace

ProgramOnScreen::ProgramOnScreen(const std::string& screen)
    : screen_width(screen_size(screen).first),
      screen_height(screen_size(screen).second),
      server(screen) {}

void ProgramOnScreen::SetUp() {
    ASSERT_TRUE(server.started());
    display = XOpenDisplay(server.display_name().c_str());
    ASSERT_NE(display, nullptr);
    paint_root_pattern(display, screen_width, screen_height);
}

void ProgramOnScreen::TearDown() {
    // TearDown also runs after a failed SetUp, when `display` is still null. A test that closes
    // the connection itself must set it to null, or it would be closed twice here.
    if (display)
        XCloseDisplay(display);
}

bool ProgramOnScreen::logged(const std::string& text) const {
    return log_text().find(text) != std::string::npos;
}

size_t ProgramOnScreen::times_logged(const std::string& text) const {
    // The log is read once, so the count belongs to a single moment even while the program keeps
    // writing.
    const std::string log = log_text();
    size_t count = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        ++count;
    return count;
}

bool ProgramOnScreen::wait_for_log(const std::string& text) const {
    return wait_until([&] { return logged(text); });
}

std::optional<MappedWindow> ProgramOnScreen::shown_main_window() const {
    std::optional<MappedWindow> main_window;
    const bool shown = wait_until([&] {
        main_window = find_top_level(display, "Kestrova");
        return main_window && main_window->viewable;
    });
    // After a timeout `main_window` may still hold a window that is not viewable, so the wait's
    // result decides.
    return shown ? main_window : std::nullopt;
}

bool ProgramOnScreen::xdotool(const std::string& arguments) const {
    // The line goes through a shell, so quoting in `arguments` matters; the assignment sets
    // DISPLAY for this one command.
    const std::string line = "DISPLAY=" + server.display_name() + " xdotool " + arguments;
    return std::system(line.c_str()) == 0;
}

void ProgramOnScreen::keep_screenshot(const std::string& name) const {
    XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, screen_width,
                              screen_height, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    CapturedFrame frame{std::vector<uint8_t>(size_t(screen_width) * screen_height * 4),
                        uint32_t(screen_width), uint32_t(screen_height)};
    for (int y = 0; y < screen_height; ++y) {
        for (int x = 0; x < screen_width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            uint8_t* p = &frame.rgba[(size_t(y) * screen_width + x) * 4];
            // Splits 0xRRGGBB into bytes, so 0x5e0856 becomes 94, 8, 86. The alpha is set by hand
            // because a 24-bit pixel carries none.
            p[0] = uint8_t(pixel >> 16), p[1] = uint8_t(pixel >> 8), p[2] = uint8_t(pixel),
            p[3] = 255;
        }
    }
    XDestroyImage(image);
    const auto png = encode_png(frame, CompressionChoice::Fast);
    ASSERT_TRUE(png);
    const fs::path folder = KESTROVA_TEST_ARTIFACTS;
    fs::create_directories(folder);
    write_file(folder / (name + ".png"), std::string(png->begin(), png->end()));
}

std::vector<fs::path> ProgramOnScreen::files_in(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    // With `error` passed, a folder that cannot be opened yields no entries instead of throwing.
    // Subfolders are listed but not entered, and the order is unspecified until the sort.
    for (const auto& entry : fs::directory_iterator(folder, error))
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace kestrova::test
