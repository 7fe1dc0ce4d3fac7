// The area capture of the real program from the shortcut to the saved picture, on an X server of
// the test's own: the overlay over the whole monitor, the default open-editor action, the
// manual confirmation with Enter and the cancel with Escape, and a HiDPI screen at scale 2; and
// the recording of a dragged area from the shortcut and the tray, over a kill and a quit.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <utility>

#include "../capture/input_grab.h"
#include "../services/child_process.h"
#include "../services/private_bus.h"
#include "../services/process_tree.h"
#include "../services/tray_host.h"
#include "capture/session.h"
#include "catalog/recording_name.h"
#include "page_inspector.h"
#include "png/png.h"
#include "program_on_screen.h"
#include "support/cloud_test_server.h"
#include "system/cpu_pressure.h"

// Last: Xlib defines macros (None, Status) that clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::MappedWindow;
using test::wait_until;

// The overlay page writes this when it has mounted and found no session: from then on it
// hears "kestrova://region-session".
constexpr const char* kOverlayListening = "[overlay] no session yet: no active region capture";

constexpr const char* kSessionCancelled = "Region capture cancelled; session released";

struct ScreenArea {
    int x;
    int y;
    int width;
    int height;
};

// Whether the window is outside the window manager's care; of the program's windows only the
// overlay is, which tells it apart from "main" (both carry the title "Kestrova").
bool override_redirect(Display* display, XWindowId window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) && attributes.override_redirect;
}

// The largest top-level titled "Kestrova" that is (overlay) or is not (main) override-redirect;
// GTK's never-mapped client leader carries the title too, and is the smallest.
std::optional<MappedWindow> program_window(Display* display, bool overlay) {
    auto windows = test::find_top_levels(display, "Kestrova");
    std::erase_if(windows, [&](const MappedWindow& window) {
        return override_redirect(display, window.id) != overlay;
    });
    return test::largest_window(windows);
}

// The pattern's colour under the overlay's dim layer: black at alpha 0x61 over it.
uint32_t dimmed_pattern_pixel(int x, int y) {
    const uint32_t pixel = test::pattern_pixel(x, y);
    uint32_t dimmed = 0;
    for (int shift : {16, 8, 0}) {
        const uint32_t channel = (pixel >> shift) & 0xff;
        dimmed |= (channel * (255 - 0x61) / 255) << shift;
    }
    return dimmed;
}

// Whether the screen in `area` shows `expected`: the page's drawing of the picture may be a few
// levels off in a few pixels, so nine in ten pixels within 3 levels count.
bool shows_on_screen(Display* display, const ScreenArea& area, uint32_t (*expected)(int, int)) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), area.x, area.y, area.width,
                              area.height, AllPlanes, ZPixmap);
    if (!image) {
        return false;
    }
    size_t differing = 0;
    for (int y = 0; y < area.height; ++y) {
        for (int x = 0; x < area.width; ++x) {
            const uint32_t found = XGetPixel(image, x, y);
            const uint32_t wanted = expected(area.x + x, area.y + y);
            for (int shift : {16, 8, 0}) {
                if (std::abs(int((found >> shift) & 0xff) - int((wanted >> shift) & 0xff)) > 3) {
                    ++differing;
                    break;
                }
            }
        }
    }
    XDestroyImage(image);
    return differing * 10 < size_t(area.width) * area.height;
}

// The web processes the program runs its pages in, each with its resident memory in KiB.
std::map<pid_t, long> web_processes(pid_t program) {
    std::map<pid_t, long> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream status(entry.path() / "status");
        bool web = false;
        pid_t parent = 0;
        long resident = 0;
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("Name:")) {
                web = line.find("WebKitWebProces") != std::string::npos;  // cut at 15 letters
            } else if (line.starts_with("PPid:")) {
                parent = std::atoi(line.c_str() + 5);
            } else if (line.starts_with("VmRSS:")) {
                resident = std::atol(line.c_str() + 6);
            }
        }
        if (web && parent == program) {
            found[std::atoi(name.c_str())] = resident;
        }
    }
    return found;
}

// Whether process `pid` has a file whose name contains `name` mapped.
bool has_mapped(pid_t pid, const std::string& name) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find(name) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The web process that runs the page `page` reaches: the one whose memory grows by the quarter
// gigabyte the page is made to hold. None when no process grew so.
std::optional<pid_t> web_process_of(test::PageInspector& page, pid_t program) {
    const auto before = web_processes(program);
    if (page.evaluate("(globalThis.heldForTheTest = new Uint8Array(256 << 20).fill(1)).length") !=
        "268435456") {
        return std::nullopt;
    }
    for (const auto& [process, resident] : web_processes(program)) {
        const auto was = before.find(process);
        if (was != before.end() && resident - was->second > 200 * 1024) {
            return process;
        }
    }
    return std::nullopt;
}

// _NET_ACTIVE_WINDOW of the root window, as a window manager keeps it; 0 when unset.
XWindowId active_window(Display* display) {
    const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    XWindowId window = 0;
    if (XGetWindowProperty(display, DefaultRootWindow(display), active, 0, 1, False, XA_WINDOW,
                           &type, &format, &count, &left, &data) == Success &&
        count == 1) {
        window = *reinterpret_cast<unsigned long*>(data);
    }
    if (data) {
        XFree(data);
    }
    return window;
}

class AreaProgram : public test::ProgramOnScreen {
  protected:
    using ProgramOnScreen::ProgramOnScreen;

    std::optional<MappedWindow> overlay_window() const { return program_window(display, true); }
    std::optional<MappedWindow> main_window() const { return program_window(display, false); }
    bool overlay_viewable() const {
        const auto overlay = overlay_window();
        return overlay && overlay->viewable;
    }
    bool main_viewable() const {
        const auto main = main_window();
        return main && main->viewable;
    }

    // Both pages are up: the overlay page listens for sessions and "main" is on screen.
    void wait_until_ready() const {
        ASSERT_TRUE(wait_for_log(kOverlayListening)) << log_text();
        ASSERT_TRUE(wait_until([&] { return main_viewable(); })) << log_text();
    }
    // Out of the way, so that the frozen screen shows the pattern everywhere.
    void unmap_main() const {
        const auto main = main_window();
        ASSERT_TRUE(main);
        ASSERT_TRUE(xdotool("windowunmap --sync " + std::to_string(main->id)));
    }
    bool screen_shows(const ScreenArea& area, uint32_t (*expected)(int, int)) const {
        return shows_on_screen(display, area, expected);
    }
    // Whether the page of `window` has painted: GTK fills a window with one plain colour until
    // its web view draws.
    bool painted(const MappedWindow& window) const {
        XImage* image =
            XGetImage(display, window.id, 0, 0, window.width, window.height, AllPlanes, ZPixmap);
        if (!image) {
            return false;
        }
        const unsigned long first = XGetPixel(image, 0, 0);
        bool varied = false;
        for (unsigned y = 0; y < window.height && !varied; ++y) {
            for (unsigned x = 0; x < window.width && !varied; ++x) {
                varied = XGetPixel(image, int(x), int(y)) != first;
            }
        }
        XDestroyImage(image);
        return varied;
    }
    // Presses the area shortcut (or `keys`) and waits until the overlay of the `nth` session is
    // shown and shows the frozen screen under its dim layer, as a user waits for it before
    // drawing.
    void open_session(size_t nth, const std::string& keys = "Print") const {
        ASSERT_TRUE(xdotool("key " + keys));
        ASSERT_NO_FATAL_FAILURE(wait_for_overlay(nth));
    }
    // Waits until the overlay of the `nth` session is shown with the frozen screen on it.
    void wait_for_overlay(size_t nth) const {
        ASSERT_TRUE(wait_until([&] { return times_logged(test::kOverlayShown) == nth; }))
            << log_text();
        // A corner "main" never covers.
        const ScreenArea corner{0, 0, 24, 24};
        ASSERT_TRUE(wait_until([&] { return screen_shows(corner, dimmed_pattern_pixel); }))
            << "the overlay never showed the frozen screen";
    }
    // Waits until the overlay draws the selection of `area`: its inside, clear of the border
    // and the handles, shows the frozen pixels undimmed. Pointer and key events reach the page
    // by separate queues, so a key pressed before this could overtake the drag.
    void wait_for_selection(const ScreenArea& area) const {
        const ScreenArea inside{area.x + 5, area.y + 5, area.width - 10, area.height - 10};
        ASSERT_TRUE(wait_until([&] { return screen_shows(inside, test::pattern_pixel); }))
            << "the overlay never drew the selection";
    }
    // A drag with the left button across `area`, in screen pixels.
    bool drag(const ScreenArea& area) const {
        const int right = area.x + area.width;
        const int bottom = area.y + area.height;
        return xdotool(fmt_move(area.x, area.y) + " mousedown 1 " +
                       fmt_move((area.x + right) / 2, (area.y + bottom) / 2) + " " +
                       fmt_move(right, bottom) + " mouseup 1");
    }
    static std::string fmt_move(int x, int y) {
        return "mousemove " + std::to_string(x) + " " + std::to_string(y);
    }
    // The picture at `path` holds exactly the pattern's pixels of `area`.
    static void expect_pattern_of(const fs::path& path, const ScreenArea& area) {
        const auto picture = decode_png_file(path, 1 << 24);
        ASSERT_TRUE(picture) << path;
        ASSERT_EQ(picture->width, static_cast<uint32_t>(area.width));
        ASSERT_EQ(picture->height, static_cast<uint32_t>(area.height));
        EXPECT_EQ(test::pattern_mismatches(*picture, area.x, area.y), 0u);
    }
    // Every file of the sessions' previews: their pictures and the strips of each.
    std::vector<fs::path> previews() const {
        return files_in(program.home / "cache" / "com.kestrova.app" / "region-sessions");
    }
    // The sessions' preview pictures alone, without their strips ("<picture>.1.png" on).
    std::vector<fs::path> preview_pictures() const {
        auto pictures = previews();
        std::erase_if(pictures, [](const fs::path& file) { return file.stem().has_extension(); });
        return pictures;
    }
    std::vector<fs::path> saved_pictures() const { return files_in(program.pictures_folder()); }
    static void quit(test::ChildProcess& running) {
        running.send_signal(SIGTERM);
        EXPECT_TRUE(running.wait().has_value());
    }
};

TEST_F(AreaProgram, TheShortcutShowsTheFrozenScreenInAnOverlayOverTheWholeMonitor) {
    write_settings(test::kSaveLocallySettings);
    test::ChildProcess running(command());
    ASSERT_TRUE(running.started());
    ASSERT_NO_FATAL_FAILURE(wait_until_ready());

    ASSERT_NO_FATAL_FAILURE(open_session(1));
    const auto overlay = overlay_window();
    ASSERT_TRUE(overlay);
    EXPECT_TRUE(overlay->viewable);
    EXPECT_EQ(overlay->x, 0);
    EXPECT_EQ(overlay->y, 0);
    EXPECT_EQ(overlay->width, static_cast<unsigned>(screen_width));
    EXPECT_EQ(overlay->height, static_cast<unsigned>(screen_height));
    // "main" stays where it was, under the overlay.
    EXPECT_TRUE(main_viewable());
    // The overlay page heard "kestrova://region-session" and fetched the session it announced.
    EXPECT_TRUE(logged("INFO [overlay] session event"));
    EXPECT_TRUE(logged("INFO [overlay] session screenshot"));
    EXPECT_TRUE(logged("INFO Region capture started; frozen frame ready in "));
    EXPECT_EQ(preview_pictures().size(), 1u);
    EXPECT_GT(previews().size(), 1u);
    keep_screenshot("area-overlay-shown");

    // While the session is open the overlay holds the keyboard: the shortcut reaches the
    // overlay, not the program's shortcuts, and starts no other session.
    ASSERT_TRUE(xdotool("key Print"));
    EXPECT_TRUE(overlay_viewable());

    // A right click ends it; "main" is still on screen.
    ASSERT_TRUE(xdotool("mousemove 640 360 click 3"));
    ASSERT_TRUE(wait_for_log("Region capture cancelled; session released")) << log_text();
    EXPECT_EQ(times_logged("Dispatching capture action: CaptureArea"), 1u);
    ASSERT_TRUE(wait_until([&] { return !overlay_viewable(); }));
    EXPECT_TRUE(main_viewable());
    EXPECT_TRUE(previews().empty());
    EXPECT_TRUE(saved_pictures().empty());

    quit(running);
}

// The overlay never opens empty: from the shortcut on, a column over the whole height (across
// every strip the page shows the picture in) shows the screen as it was and then the frozen
// screen under the dim layer, never a blank page or a strip out of place in between, in the
// first session and in one after a cancel.
TEST_F(AreaProgram, TheOverlayOpensWithTheFrozenScreenAlreadyOnIt) {
    write_settings(test::kSaveLocallySettings);
    test::ChildProcess running(command());
    ASSERT_TRUE(running.started());
    ASSERT_NO_FATAL_FAILURE(wait_until_ready());
    ASSERT_NO_FATAL_FAILURE(unmap_main());

    for (size_t session = 1; session <= 2; ++session) {
        // Its own connection: the watcher runs beside the test's waits.
        Display* watcher = XOpenDisplay(server.display_name().c_str());
        ASSERT_NE(watcher, nullptr);
        const ScreenArea column{600, 0, 24, screen_height};
        std::atomic<bool> stop{false};
        std::atomic<int> neither{0};
        std::thread watch([&] {
            while (!stop) {
                if (!shows_on_screen(watcher, column, test::pattern_pixel) &&
                    !shows_on_screen(watcher, column, dimmed_pattern_pixel)) {
                    ++neither;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        open_session(session);
        // A while longer: an empty page would show once the window is up.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        stop = true;
        watch.join();
        XCloseDisplay(watcher);
        EXPECT_EQ(neither, 0) << "session " << session;
        ASSERT_TRUE(xdotool("key Escape"));
        ASSERT_TRUE(
            wait_until([&] { return times_logged("Region capture cancelled") == session; }));
        ASSERT_TRUE(wait_until([&] { return !overlay_viewable(); }));
    }
    quit(running);
}

TEST_F(AreaProgram, TheDefaultActionKeepsTheAreaAmongTheCapturesAndShowsMainAgain) {
    // No settings file: the program starts from its defaults.
    test::ChildProcess running(command());
    ASSERT_TRUE(running.started());
    ASSERT_NO_FATAL_FAILURE(wait_until_ready());
    ASSERT_NO_FATAL_FAILURE(unmap_main());

    ASSERT_NO_FATAL_FAILURE(open_session(1));
    const ScreenArea area{100, 60, 200, 150};
    ASSERT_TRUE(drag(area));
    ASSERT_TRUE(wait_for_log("[region-capture] capture-completed emitted; showing editor"))
        << log_text();
    EXPECT_TRUE(logged("[region-capture] after_action = OpenEditor; capture id = capture-"));

    // "captures/<day>/<id>.png", the day being the capture id's date.
    const auto days = files_in(program.data_folder() / "captures");
    ASSERT_EQ(days.size(), 1u);
    const auto pictures = files_in(days[0]);
    ASSERT_EQ(pictures.size(), 1u);
    const std::string id = pictures[0].stem().string();
    ASSERT_EQ(id.size(), std::string("capture-20261216-092345-123").size()) << id;
    const std::string stamp = id.substr(std::string("capture-").size());
    EXPECT_EQ(days[0].filename().string(),
              stamp.substr(0, 4) + "-" + stamp.substr(4, 2) + "-" + stamp.substr(6, 2));
    expect_pattern_of(pictures[0], area);
    const std::string catalog = test::read_file(program.data_folder() / "captures.json");
    EXPECT_NE(catalog.find("\"id\": \"" + id + "\""), std::string::npos) << catalog;
    EXPECT_NE(catalog.find("\"source\": \"region\""), std::string::npos) << catalog;
    EXPECT_TRUE(saved_pictures().empty());

    ASSERT_TRUE(wait_until([&] { return main_viewable(); })) << log_text();
    ASSERT_TRUE(wait_until([&] { return !overlay_viewable(); }));
    EXPECT_TRUE(previews().empty());
    ASSERT_TRUE(wait_until([&] {
        const auto main = main_window();
        return main && main->viewable && painted(*main);
    })) << "the main window never drew its page";
    keep_screenshot("area-open-editor");

    quit(running);
}

TEST_F(AreaProgram, ManualModeSavesOnEnterAndEscapeCancelsWithoutEndingLaterSessions) {
    write_settings(R"({"afterCaptureAction": "save-locally",
                       "selectionConfirmationMode": "manual", "locale": "en"})");
    test::ChildProcess running(command());
    ASSERT_TRUE(running.started());
    ASSERT_NO_FATAL_FAILURE(wait_until_ready());

    // Drawn, then confirmed with Enter.
    ASSERT_NO_FATAL_FAILURE(unmap_main());
    ASSERT_NO_FATAL_FAILURE(open_session(1));
    const ScreenArea first{100, 60, 200, 150};
    ASSERT_TRUE(drag(first));
    ASSERT_NO_FATAL_FAILURE(wait_for_selection(first));
    EXPECT_FALSE(logged("[region-capture] saved locally: "));
    ASSERT_TRUE(xdotool("key Return"));
    ASSERT_TRUE(wait_for_log("[region-capture] saved locally: ")) << log_text();
    EXPECT_TRUE(logged("[selector] manual confirm source = enter"));
    ASSERT_EQ(saved_pictures().size(), 1u);
    expect_pattern_of(saved_pictures()[0], first);
    ASSERT_TRUE(wait_until([&] { return !overlay_viewable(); }));

    // Opened while "main" is on screen, then cancelled: nothing is saved and "main" stays on
    // screen under the overlay.
    ASSERT_TRUE(xdotool("windowmap --sync " + std::to_string(main_window()->id)));
    ASSERT_TRUE(wait_until([&] { return main_viewable(); })) << log_text();
    ASSERT_NO_FATAL_FAILURE(open_session(2));
    EXPECT_TRUE(main_viewable());
    // Right of "main", whose pixels the frozen screen holds this time.
    const ScreenArea second{1250, 100, 28, 400};
    ASSERT_TRUE(drag(second));
    ASSERT_NO_FATAL_FAILURE(wait_for_selection(second));
    ASSERT_TRUE(xdotool("key Escape"));
    ASSERT_TRUE(wait_for_log("Region capture cancelled; session released")) << log_text();
    ASSERT_TRUE(wait_until([&] { return !overlay_viewable(); }));
    EXPECT_TRUE(main_viewable());
    EXPECT_EQ(saved_pictures().size(), 1u);
    EXPECT_TRUE(previews().empty());

    // The cancel released the session: the next one is accepted and saves.
    ASSERT_NO_FATAL_FAILURE(unmap_main());
    ASSERT_NO_FATAL_FAILURE(open_session(3));
    const ScreenArea third{640, 360, 120, 80};
    ASSERT_TRUE(drag(third));
    ASSERT_NO_FATAL_FAILURE(wait_for_selection(third));
    ASSERT_TRUE(xdotool("key Return"));
    ASSERT_TRUE(wait_until([&] { return saved_pictures().size() == 2; })) << log_text();
    ASSERT_TRUE(wait_until([&] { return times_logged("[region-capture] saved locally: ") == 2; }));
    const auto saved = saved_pictures();
    const auto newest = std::max(saved[0], saved[1]);
    expect_pattern_of(newest, third);
    EXPECT_FALSE(logged("Region capture ignored: capture session already active"));

    quit(running);
}

// An overlay that cannot take the pointer (another program holds it) ends its session with
// "Region capture failed", so that nothing stays stored without being on screen, and the next
// shortcut opens a session as usual.
TEST_F(AreaProgram, AnOverlayThatCannotTakeTheInputEndsItsSessionAndTheNextOneOpens) {
    write_settings(test::kSaveLocallySettings);
    test::ChildProcess running(command());
    ASSERT_TRUE(running.started());
    ASSERT_NO_FATAL_FAILURE(wait_until_ready());
    ASSERT_NO_FATAL_FAILURE(unmap_main());

    ASSERT_EQ(XGrabPointer(display, DefaultRootWindow(display), False, ButtonPressMask,
                           GrabModeAsync, GrabModeAsync, 0, 0, CurrentTime),
              GrabSuccess);
    XSync(display, False);
    ASSERT_TRUE(xdotool("key Print"));
    ASSERT_TRUE(
        wait_for_log("ERROR Region capture failed: the overlay could not be brought in "
                     "front: another program holds the keyboard or the pointer"))
        << log_text();
    ASSERT_TRUE(wait_until([&] { return !overlay_viewable(); }));
    EXPECT_TRUE(previews().empty());
    EXPECT_FALSE(logged(test::kOverlayShown));
    XUngrabPointer(display, CurrentTime);
    XSync(display, False);

    ASSERT_NO_FATAL_FAILURE(open_session(1));
    const ScreenArea area{100, 60, 200, 150};
    ASSERT_TRUE(drag(area));
    ASSERT_TRUE(wait_for_log("[region-capture] saved locally: ")) << log_text();
    ASSERT_EQ(saved_pictures().size(), 1u);
    expect_pattern_of(saved_pictures()[0], area);
    quit(running);
}

// The overlay's web process killed, as the out-of-memory killer may, before any area capture
// and again once a session's page has taken over: the input is let go within two seconds, the
// session ends, and each next PrintScreen opens an overlay that Escape closes.
TEST_F(AreaProgram, AKilledOverlayPageLetsTheInputGoAndTheNextSessionWorks) {
    test::PageInspector main;
    write_settings(test::kSaveLocallySettings);
    test::ChildProcess running(command({main.environment()}));
    ASSERT_TRUE(running.started());
    ASSERT_NO_FATAL_FAILURE(wait_until_ready());
    ASSERT_NO_FATAL_FAILURE(unmap_main());
    const std::string lost = "[shell] the page of \"region-selector-primary\" stopped: ";
    const auto kill_overlay_page = [&](size_t nth) {
        test::PageInspector overlay{main, std::string(kRegionOverlayPage)};
        ASSERT_TRUE(overlay.connect()) << log_text();
        const auto process = web_process_of(overlay, running.pid());
        ASSERT_TRUE(process) << "the overlay's web process was not found";
        ASSERT_EQ(kill(*process, SIGKILL), 0);
        ASSERT_TRUE(wait_until([&] { return times_logged(lost) == nth; })) << log_text();
    };
    const auto escape_closes_session = [&](size_t nth) {
        const size_t cancelled = times_logged(kSessionCancelled);
        ASSERT_NO_FATAL_FAILURE(open_session(nth));
        ASSERT_TRUE(xdotool("key Escape"));
        ASSERT_TRUE(wait_until([&] { return times_logged(kSessionCancelled) > cancelled; }))
            << log_text();
        ASSERT_TRUE(wait_until([&] { return !overlay_viewable(); }));
        EXPECT_TRUE(test::input_free(display));
    };

    ASSERT_NO_FATAL_FAILURE(kill_overlay_page(1));
    ASSERT_NO_FATAL_FAILURE(escape_closes_session(1));

    ASSERT_NO_FATAL_FAILURE(open_session(2));
    ASSERT_NO_FATAL_FAILURE(kill_overlay_page(2));
    // Within two seconds, not counting the time the machine had no CPU to spare.
    const UnstarvedStopwatch since;
    ASSERT_TRUE(wait_until(
        [&] { return test::input_free(display) || since.passed(std::chrono::seconds(2)); }));
    EXPECT_TRUE(test::input_free(display)) << log_text();
    EXPECT_TRUE(wait_for_log("ERROR Region capture failed: the selection page stopped: "));
    ASSERT_TRUE(wait_until([&] { return !overlay_viewable(); }));
    ASSERT_NO_FATAL_FAILURE(escape_closes_session(3));
    quit(running);
}

// "main" and the overlay run in one web process. Killed, it takes both pages, and both come
// back in one process again: "main" answers commands and the next PrintScreen opens an overlay
// that Escape closes, with the input let go.
TEST_F(AreaProgram, TheSharedWebProcessKilledBringsBothPagesBack) {
    test::PageInspector main;
    write_settings(test::kSaveLocallySettings);
    test::ChildProcess running(command({main.environment()}));
    ASSERT_TRUE(running.started());
    ASSERT_NO_FATAL_FAILURE(wait_until_ready());
    const auto processes = web_processes(running.pid());
    ASSERT_EQ(processes.size(), 1u) << "the two pages do not share their web process";

    ASSERT_EQ(kill(processes.begin()->first, SIGKILL), 0);
    for (const char* label : {"main", "region-selector-primary"}) {
        EXPECT_TRUE(wait_for_log("[shell] the page of \"" + std::string(label) + "\" stopped: "))
            << log_text();
    }
    ASSERT_TRUE(wait_until([&] { return times_logged(kOverlayListening) == 2; })) << log_text();
    ASSERT_TRUE(main.connect()) << log_text();
    EXPECT_EQ(main.invoke("get_capture_settings_command").rfind("error: ", 0), std::string::npos);
    EXPECT_EQ(web_processes(running.pid()).size(), 1u) << "the pages came back apart";

    ASSERT_NO_FATAL_FAILURE(unmap_main());
    ASSERT_NO_FATAL_FAILURE(open_session(1));
    ASSERT_TRUE(xdotool("key Escape"));
    ASSERT_TRUE(wait_until([&] { return times_logged(kSessionCancelled) == 1; })) << log_text();
    ASSERT_TRUE(wait_until([&] { return !overlay_viewable(); }));
    EXPECT_TRUE(test::input_free(display));
    quit(running);
}

// An upload that fails while the next session's overlay is up: "main", shown for the failure,
// waits until that session has ended, so Escape still reaches the overlay and cancels it.
TEST_F(AreaProgram, AFailureShownDuringTheNextSessionWaitsUntilEscapeEndsIt) {
    write_settings(R"({"afterCaptureAction": "upload-and-copy-share-link",
                       "selectionConfirmationMode": "immediate", "locale": "en"})");
    test::CloudTestServer cloud;
    // Refused, the first time once the test lets it go, and every retry at once.
    test::ScriptedAnswer refused = test::answer_with(400, R"({"error":"refused"})");
    cloud.answer_always(test::CloudRoute::Uploads, refused);
    refused.hold = true;
    cloud.answer(test::CloudRoute::Uploads, refused);
    test::ChildProcess running(command({"KESTROVA_API_URL=" + cloud.base_url()}));
    ASSERT_TRUE(running.started());
    ASSERT_NO_FATAL_FAILURE(wait_until_ready());
    ASSERT_NO_FATAL_FAILURE(unmap_main());

    ASSERT_NO_FATAL_FAILURE(open_session(1));
    ASSERT_TRUE(drag(ScreenArea{100, 60, 200, 150}));
    ASSERT_TRUE(cloud.wait_for(test::CloudRoute::Uploads, 1)) << log_text();
    ASSERT_NO_FATAL_FAILURE(open_session(2));
    cloud.release();
    ASSERT_TRUE(wait_for_log("ERROR [region-capture] ")) << log_text();
    EXPECT_TRUE(overlay_viewable());
    EXPECT_FALSE(main_viewable());
    ASSERT_TRUE(xdotool("key Escape"));
    ASSERT_TRUE(wait_for_log(kSessionCancelled)) << log_text();
    ASSERT_TRUE(wait_until([&] { return !overlay_viewable() && main_viewable(); })) << log_text();
    quit(running);
}

// A PrintScreen held down longer than an overlay may take to get the input opens its session
// as usual, which Escape closes.
TEST_F(AreaProgram, APrintScreenHeldDownOpensASessionThatEscapeCloses) {
    write_settings(test::kSaveLocallySettings);
    test::ChildProcess running(command());
    ASSERT_TRUE(running.started());
    ASSERT_NO_FATAL_FAILURE(wait_until_ready());
    ASSERT_NO_FATAL_FAILURE(unmap_main());

    const auto pressed_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(xdotool("keydown Print"));
    ASSERT_NO_FATAL_FAILURE(wait_for_overlay(1));
    std::this_thread::sleep_until(pressed_at + std::chrono::seconds(6));
    EXPECT_TRUE(overlay_viewable());
    ASSERT_TRUE(xdotool("key Escape keyup Print"));
    ASSERT_TRUE(wait_for_log(kSessionCancelled)) << log_text();
    ASSERT_TRUE(wait_until([&] { return !overlay_viewable(); }));
    EXPECT_TRUE(test::input_free(display));
    EXPECT_FALSE(logged("Region capture failed"));
    quit(running);
}

// Escape pressed at any moment after PrintScreen closes the session, before its overlay is on
// screen too.
TEST_F(AreaProgram, EscapeSoonAfterPrintScreenClosesTheSession) {
    write_settings(test::kSaveLocallySettings);
    test::ChildProcess running(command());
    ASSERT_TRUE(running.started());
    ASSERT_NO_FATAL_FAILURE(wait_until_ready());
    ASSERT_NO_FATAL_FAILURE(unmap_main());

    for (const int delay_ms : {0, 10, 25, 40, 60, 80, 100, 150, 200}) {
        SCOPED_TRACE(delay_ms);
        const size_t cancelled = times_logged(kSessionCancelled);
        ASSERT_TRUE(
            xdotool("key Print sleep " + std::to_string(delay_ms / 1000.0) + " key Escape"));
        ASSERT_TRUE(wait_until([&] { return times_logged(kSessionCancelled) > cancelled; }))
            << log_text();
        ASSERT_TRUE(wait_until([&] { return !overlay_viewable(); }));
        EXPECT_TRUE(test::input_free(display));
    }
    EXPECT_FALSE(logged("Region capture failed"));
    EXPECT_FALSE(logged("Region capture ignored"));
    quit(running);
}

// The overlay leaves the screen when the mouse is released, before the picture is written: a
// watcher never sees a file in the save folder while the overlay is up.
TEST_F(AreaProgram, TheOverlayIsOffTheScreenBeforeThePictureIsWritten) {
    write_settings(R"({"afterCaptureAction": "save-locally", "pngCompression": "maximum",
                       "selectionConfirmationMode": "immediate",
                       "locale": "en"})");
    test::ChildProcess running(command());
    ASSERT_TRUE(running.started());
    ASSERT_NO_FATAL_FAILURE(wait_until_ready());
    ASSERT_NO_FATAL_FAILURE(unmap_main());
    ASSERT_NO_FATAL_FAILURE(open_session(1));

    Display* watcher = XOpenDisplay(server.display_name().c_str());
    ASSERT_NE(watcher, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<bool> file_under_overlay{false};
    std::thread watch([&] {
        while (!stop) {
            // The folder first: a file seen there, then the overlay still up, is the fault.
            const bool written = !saved_pictures().empty();
            const auto overlay = program_window(watcher, true);
            if (written && overlay && overlay->viewable) {
                file_under_overlay = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const ScreenArea area{100, 60, 400, 300};
    ASSERT_TRUE(drag(area));
    ASSERT_TRUE(wait_for_log("[region-capture] saved locally: ")) << log_text();
    stop = true;
    watch.join();
    XCloseDisplay(watcher);
    EXPECT_FALSE(file_under_overlay);
    EXPECT_FALSE(overlay_viewable());
    ASSERT_EQ(saved_pictures().size(), 1u);
    expect_pattern_of(saved_pictures()[0], area);
    quit(running);
}

TEST_F(AreaProgram, PreviewsLeftByAKilledRunAreRemovedAtTheNextStart) {
    write_settings(test::kSaveLocallySettings);
    {
        test::ChildProcess running(command());
        ASSERT_TRUE(running.started());
        ASSERT_NO_FATAL_FAILURE(wait_until_ready());
        ASSERT_NO_FATAL_FAILURE(open_session(1));
        ASSERT_EQ(preview_pictures().size(), 1u);
        running.send_signal(SIGKILL);
        ASSERT_TRUE(running.wait().has_value());
    }
    ASSERT_EQ(preview_pictures().size(), 1u);
    test::ChildProcess running(command());
    ASSERT_TRUE(running.started());
    ASSERT_NO_FATAL_FAILURE(wait_until_ready());
    EXPECT_TRUE(previews().empty());
    quit(running);
}

// The proportional share of memory (PSS) of the web processes started by `program`, in bytes:
// its descendants running WebKitWebProcess.
uint64_t web_process_memory(pid_t program) {
    uint64_t total = 0;
    for (const pid_t pid : test::with_descendants(program)) {
        if (test::program_name(pid) == "WebKitWebProcess") {
            total += test::pss_kib(pid).value_or(0) * 1024;
        }
    }
    return total;
}

class AreaProgramAt1080p : public AreaProgram {
  protected:
    AreaProgramAt1080p() : AreaProgram("1920x1080x24") {}
};

// The page lets each session's frozen frame go: after many sessions the web processes are about
// as large as after the first. Kept pictures would add over 2 MB a session at this size;
// twenty-five sessions fit the test's time on a loaded machine (a hundred take minutes there).
TEST_F(AreaProgramAt1080p, ManySessionsLeaveTheWebProcessesAsLargeAsTheFirstDid) {
    constexpr size_t kSessions = 25;
    constexpr uint64_t kBound = uint64_t{20} << 20;
    write_settings(test::kSaveLocallySettings);
    test::ChildProcess running(command());
    ASSERT_TRUE(running.started());
    ASSERT_NO_FATAL_FAILURE(wait_until_ready());
    // Closed, "main" stays hidden through the sessions.
    test::request_close(display, main_window()->id);
    ASSERT_TRUE(wait_until([&] { return !main_viewable(); }));
    uint64_t after_first = 0;
    for (size_t nth = 1; nth <= kSessions; ++nth) {
        ASSERT_NO_FATAL_FAILURE(open_session(nth));
        ASSERT_TRUE(xdotool("key Escape"));
        ASSERT_TRUE(wait_until([&] {
            return times_logged("Region capture cancelled; session released") == nth;
        })) << log_text();
        ASSERT_TRUE(wait_until([&] { return !overlay_viewable(); }));
        if (nth == 1) {
            after_first = web_process_memory(running.pid());
            ASSERT_GT(after_first, 0u) << "no web process found";
        }
    }
    // The engine lets go of a page's released pictures and collects its garbage on timers of
    // its own, later on a loaded machine: the bound holds once they have run.
    uint64_t after_all = 0;
    wait_until(
        [&] {
            after_all = web_process_memory(running.pid());
            return after_all <= after_first + kBound;
        },
        std::chrono::seconds(15));
    EXPECT_LE(after_all, after_first + kBound)
        << "after the first session " << (after_first >> 20) << " MB, after " << kSessions << " "
        << (after_all >> 20) << " MB";
    quit(running);
}

// Under a window manager started (as after "openbox --replace") while a full-screen window is on
// screen, a window manager that keeps full-screen windows above "always on top" ones: the overlay
// comes up in front all the same, takes the drag, and saves exactly the dragged pixels.
class AreaProgramUnderAWindowManager : public AreaProgram {
  protected:
    void TearDown() override {
        if (window_manager) {
            window_manager->send_signal(SIGTERM);
            window_manager->wait();
        }
        AreaProgram::TearDown();
    }

    // A full-screen window showing the pattern, mapped before any window manager runs.
    void cover_the_screen() const {
        const XWindowId cover = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0,
                                                    screen_width, screen_height, 0, 0, 0);
        const XPixmapId picture = test::pattern_pixmap(display, screen_width, screen_height, 0, 0);
        XSetWindowBackgroundPixmap(display, cover, picture);
        XStoreName(display, cover, "cover");
        const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
        const Atom fullscreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
        XChangeProperty(display, cover, state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&fullscreen), 1);
        XMapWindow(display, cover);
        XSync(display, False);
    }

    // openbox with a configuration of its own that binds no keys (PrintScreen stays the
    // program's) and no mouse buttons; ready once it announces itself on the root window.
    void start_window_manager() {
        const fs::path config = program.home.path() / "openbox-rc.xml";
        std::ofstream(config) << R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <keyboard></keyboard>
  <mouse></mouse>
</openbox_config>
)";
        window_manager.emplace(
            std::vector<std::string>{"/usr/bin/env", "DISPLAY=" + server.display_name(), "openbox",
                                     "--sm-disable", "--config-file", config.string()});
        ASSERT_TRUE(window_manager->started());
        const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
        ASSERT_TRUE(wait_until([&] {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0;
            unsigned long left = 0;
            unsigned char* data = nullptr;
            const bool found =
                XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False,
                                   XA_WINDOW, &type, &format, &count, &left, &data) == Success &&
                count == 1;
            if (data) {
                XFree(data);
            }
            return found;
        })) << "openbox never came up";
    }

    std::optional<test::ChildProcess> window_manager;
};

TEST_F(AreaProgramUnderAWindowManager, TheOverlayComesUpInFrontOfAFullScreenWindow) {
    write_settings(test::kSaveLocallySettings);
    test::ChildProcess running(command());
    ASSERT_TRUE(running.started());
    ASSERT_NO_FATAL_FAILURE(wait_until_ready());
    ASSERT_NO_FATAL_FAILURE(unmap_main());
    ASSERT_NO_FATAL_FAILURE(cover_the_screen());
    ASSERT_NO_FATAL_FAILURE(start_window_manager());

    for (size_t round = 1; round <= 5; ++round) {
        SCOPED_TRACE(round);
        ASSERT_NO_FATAL_FAILURE(open_session(round));
        const auto overlay = overlay_window();
        ASSERT_TRUE(overlay);
        EXPECT_EQ(overlay->width, static_cast<unsigned>(screen_width));
        EXPECT_EQ(overlay->height, static_cast<unsigned>(screen_height));
        const ScreenArea area{100 + 40 * int(round), 60 + 20 * int(round), 200, 150};
        const auto before = saved_pictures();
        ASSERT_TRUE(drag(area));
        ASSERT_TRUE(wait_until([&] { return saved_pictures().size() == round; })) << log_text();
        ASSERT_TRUE(
            wait_until([&] { return times_logged("[region-capture] saved locally: ") == round; }));
        for (const auto& picture : saved_pictures()) {
            if (std::find(before.begin(), before.end(), picture) == before.end()) {
                expect_pattern_of(picture, area);
            }
        }
        ASSERT_TRUE(wait_until([&] { return !overlay_viewable(); }));
    }
    EXPECT_FALSE(logged("Region capture ignored"));
    EXPECT_FALSE(logged("Region capture failed"));
    quit(running);
}

// "main" open behind a full-screen window that has the focus: a session ended by Escape, or by
// a saved selection, leaves that window active in front.
TEST_F(AreaProgramUnderAWindowManager, EndingASessionLeavesTheActiveWindowActive) {
    write_settings(test::kSaveLocallySettings);
    test::ChildProcess running(command());
    ASSERT_TRUE(running.started());
    ASSERT_NO_FATAL_FAILURE(wait_until_ready());
    ASSERT_NO_FATAL_FAILURE(cover_the_screen());
    ASSERT_NO_FATAL_FAILURE(start_window_manager());
    const auto cover = test::find_top_level(display, "cover");
    ASSERT_TRUE(cover);
    ASSERT_TRUE(xdotool("windowactivate --sync " + std::to_string(cover->id)));
    ASSERT_TRUE(wait_until([&] { return active_window(display) == cover->id; }));
    ASSERT_TRUE(main_viewable());

    ASSERT_NO_FATAL_FAILURE(open_session(1));
    ASSERT_TRUE(xdotool("key Escape"));
    ASSERT_TRUE(wait_for_log(kSessionCancelled)) << log_text();
    ASSERT_TRUE(wait_until([&] { return !overlay_viewable(); }));
    EXPECT_EQ(active_window(display), cover->id);

    ASSERT_NO_FATAL_FAILURE(open_session(2));
    ASSERT_TRUE(drag(ScreenArea{100, 60, 200, 150}));
    ASSERT_TRUE(wait_for_log("[region-capture] saved locally: ")) << log_text();
    ASSERT_TRUE(wait_until([&] { return !overlay_viewable(); }));
    EXPECT_EQ(active_window(display), cover->id);
    EXPECT_TRUE(main_viewable());
    quit(running);
}

// A PrintScreen pressed just after a selection, while its picture is still being written:
// the session it opens keeps its overlay on screen (the earlier selection never hides it), its
// frozen screen is taken after the earlier overlay left (the corner shows the screen dimmed
// once, not twice), and after Escape the next PrintScreen opens again. Ten rounds, the press
// 20 to 74 ms after the mouse-up, in five runs of two so that each stays well inside the time
// a test may take on a busy machine; the parameter is the first round of its run.
class AreaProgramAt4K : public AreaProgram, public ::testing::WithParamInterface<int> {
  protected:
    AreaProgramAt4K() : AreaProgram("3840x2160x24") {}
};

TEST_P(AreaProgramAt4K, APrintScreenJustAfterASelectionOpensASessionThatStays) {
    write_settings(R"({"afterCaptureAction": "save-locally", "pngCompression": "maximum",
                       "selectionConfirmationMode": "immediate",
                       "locale": "en"})");
    test::ChildProcess running(command());
    ASSERT_TRUE(running.started());
    ASSERT_NO_FATAL_FAILURE(wait_until_ready());
    ASSERT_NO_FATAL_FAILURE(unmap_main());

    size_t shown = 0;
    size_t saved = 0;
    for (int round = GetParam(); round < GetParam() + 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_NO_FATAL_FAILURE(open_session(++shown));
        const size_t dispatched = times_logged("Dispatching capture action: CaptureArea");
        const ScreenArea area{200 + 10 * round, 100, 600, 400};
        const int delay_ms = 20 + round * 6;
        ASSERT_TRUE(xdotool(fmt_move(area.x, area.y) + " mousedown 1 " +
                            fmt_move(area.x + area.width / 2, area.y + area.height / 2) + " " +
                            fmt_move(area.x + area.width, area.y + area.height) +
                            " mouseup 1 sleep 0.0" + std::to_string(delay_ms) + " key Print"));
        ASSERT_TRUE(wait_until([&] {
            return times_logged("[region-capture] saved locally: ") == saved + 1;
        })) << log_text();
        ++saved;
        if (times_logged("Dispatching capture action: CaptureArea") > dispatched) {
            // The press came after the overlay let the keyboard go: its session comes up.
            ASSERT_NO_FATAL_FAILURE(wait_for_overlay(++shown));
            ASSERT_TRUE(xdotool("key Escape"));
            ASSERT_TRUE(wait_until([&] { return !overlay_viewable(); })) << log_text();
        }
        // Escape, and the next PrintScreen opens a session.
        ASSERT_TRUE(xdotool("key Escape"));
        ASSERT_NO_FATAL_FAILURE(open_session(++shown));
        ASSERT_TRUE(xdotool("key Escape"));
        ASSERT_TRUE(wait_until([&] { return !overlay_viewable(); })) << log_text();
        ASSERT_TRUE(wait_until([&] { return previews().empty(); }));
    }
    EXPECT_FALSE(logged("Region capture ignored"));
    EXPECT_FALSE(logged("Region capture failed"));
    quit(running);
}

INSTANTIATE_TEST_SUITE_P(FirstRound, AreaProgramAt4K, ::testing::Values(0, 2, 4, 6, 8));

class AreaProgramAtScale2 : public AreaProgram {
  protected:
    AreaProgramAtScale2() : AreaProgram("2560x1440x24") {}
};

TEST_F(AreaProgramAtScale2, AnAreaDrawnInScreenPixelsIsSavedWithExactlyThosePixels) {
    write_settings(test::kSaveLocallySettings);
    test::ChildProcess running(command({"GDK_SCALE=2"}));
    ASSERT_TRUE(running.started());
    ASSERT_NO_FATAL_FAILURE(wait_until_ready());
    ASSERT_NO_FATAL_FAILURE(unmap_main());

    ASSERT_NO_FATAL_FAILURE(open_session(1));
    const auto overlay = overlay_window();
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->x, 0);
    EXPECT_EQ(overlay->y, 0);
    EXPECT_EQ(overlay->width, 2560u);
    EXPECT_EQ(overlay->height, 1440u);
    EXPECT_TRUE(logged("INFO [overlay] session screenshot"));

    // 200 × 150 screen pixels are 100 × 75 logical ones.
    const ScreenArea area{100, 60, 200, 150};
    ASSERT_TRUE(drag(area));
    ASSERT_TRUE(wait_for_log("[region-capture] saved locally: ")) << log_text();
    EXPECT_TRUE(logged("; crop 200x150; "));
    ASSERT_EQ(saved_pictures().size(), 1u);
    expect_pattern_of(saved_pictures()[0], area);

    quit(running);
}

// Recordings of a dragged area from the shortcut and the tray, read back with ffprobe; the tray
// through a tray host on a session bus of the test's own.
class RecordingProgram : public AreaProgram {
  protected:
    void SetUp() override {
        AreaProgram::SetUp();
        ASSERT_TRUE(bus.running());
        write_settings(test::kSaveLocallySettings);
    }

    // Starts the program under a fresh tray host and waits until it can record.
    void start() {
        running.reset();
        host.emplace();
        ASSERT_TRUE(host->ready());
        running.emplace(command({"DBUS_SESSION_BUS_ADDRESS=" + bus.address()}));
        ASSERT_TRUE(running->started());
        ASSERT_TRUE(wait_until([&] { return host->has_item(); })) << log_text();
        ASSERT_NO_FATAL_FAILURE(wait_until_ready());
        ASSERT_NO_FATAL_FAILURE(unmap_main());
    }
    void click(const std::string& label) {
        for (const test::ShownItem& item : host->menu()) {
            if (item.label == label) {
                ASSERT_TRUE(host->click(item.id)) << label;
                return;
            }
        }
        FAIL() << "no menu entry " << label;
    }

    // Draws kArea on the `nth` session's overlay and waits until its recording runs; the path
    // of its file.
    std::string record_area(size_t nth) {
        EXPECT_NO_FATAL_FAILURE(wait_for_overlay(nth));
        EXPECT_TRUE(drag(kArea));
        const std::string started = "[video] recording 200x150 at 100,60 to ";
        EXPECT_TRUE(wait_until([&] { return times_logged(started) == nth; })) << log_text();
        const std::string log = log_text();
        const size_t from = log.rfind(started);
        if (from == std::string::npos) {
            return "";
        }
        const size_t path_at = from + started.size();
        return log.substr(path_at, log.find('\n', path_at) - path_at);
    }

    // The finished recording at `path`: H.264 of the area's even size, about `seconds` long,
    // with its catalog record.
    void expect_recording(const std::string& path, double seconds) const {
        ASSERT_EQ(fs::path(path).parent_path(), program.pictures_folder());
        const auto info = nlohmann::json::parse(test::command_output(
            "ffprobe -v error -show_streams -show_format -of json '" + path + "'"));
        ASSERT_EQ(info["streams"].size(), 1u) << info.dump();
        EXPECT_EQ(info["streams"][0]["codec_name"], "h264");
        EXPECT_EQ(info["streams"][0]["width"], 200);
        EXPECT_EQ(info["streams"][0]["height"], 150);
        // The stop comes a little after the wait, later still on a busy machine.
        const double duration = std::stod(info["format"]["duration"].get<std::string>());
        EXPECT_GE(duration, seconds - 0.2);
        EXPECT_LE(duration, seconds + 1.5);
        const std::string catalog = test::read_file(program.data_folder() / "captures.json");
        const std::string id = fs::path(path).stem().string();
        EXPECT_NE(catalog.find("\"id\": \"" + id + "\""), std::string::npos) << catalog;
        EXPECT_NE(catalog.find("\"kind\": \"video\""), std::string::npos) << catalog;
    }

    fs::path marker() const { return program.data_folder() / "recording-in-progress.txt"; }

    // An odd size: the recording keeps the even 200 × 150 of it.
    static constexpr ScreenArea kArea{100, 60, 201, 151};

    test::PrivateBus bus;
    std::optional<test::TrayHost> host;
    std::optional<test::ChildProcess> running;
};

TEST_F(RecordingProgram, TheShortcutAndTheTrayItemRecordADraggedAreaUntilUsedAgain) {
    ASSERT_NO_FATAL_FAILURE(start());
    // The encoder's libraries come with the first recording, not with the program.
    EXPECT_FALSE(has_mapped(running->pid(), "libavcodec.so"));
    const std::pair<std::string, std::function<void()>> ways[] = {
        {"shortcut", [&] { ASSERT_TRUE(xdotool("key shift+Print")); }},
        {"tray", [&] { ASSERT_NO_FATAL_FAILURE(click("Record video")); }},
    };
    size_t nth = 0;
    for (const auto& [way, use] : ways) {
        SCOPED_TRACE(way);
        ++nth;
        use();
        const std::string path = record_area(nth);
        ASSERT_FALSE(path.empty());
        // Named there from before the file was created, by the name it is written under.
        EXPECT_EQ(test::read_file(marker()), recording_temporary_path(path).string());
        std::this_thread::sleep_for(std::chrono::seconds(2));
        use();
        ASSERT_TRUE(wait_until([&] { return times_logged("INFO [video] saved " + path) == 1; }))
            << log_text();
        // Until the file is indexed as well.
        EXPECT_TRUE(wait_until([&] { return !fs::exists(marker()); }));
        expect_recording(path, 2.0);
        EXPECT_TRUE(has_mapped(running->pid(), "libavcodec.so"));
        ASSERT_TRUE(wait_until([&] { return main_viewable(); })) << "main shows History";
        ASSERT_NO_FATAL_FAILURE(unmap_main());
    }
    EXPECT_FALSE(logged("Region capture ignored"));
    quit(*running);
}

TEST_F(RecordingProgram, ARecordingCutOffByAKillIsRemovedAtTheNextStart) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(xdotool("key shift+Print"));
    const std::string path = record_area(1);
    ASSERT_FALSE(path.empty());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    running->send_signal(SIGKILL);
    ASSERT_TRUE(running->wait().has_value());
    const fs::path written = recording_temporary_path(path);
    ASSERT_TRUE(fs::exists(written));
    ASSERT_FALSE(fs::exists(path)) << "an unfinished file carries a recording's name";
    ASSERT_TRUE(fs::exists(marker()));

    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(logged("INFO [video] removed " + written.string() +
                       ", cut off when the app stopped mid-recording\n"))
        << log_text();
    EXPECT_FALSE(fs::exists(written));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(marker()));
    quit(*running);
}

TEST_F(RecordingProgram, QuittingFromTheTrayKeepsTheRecording) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(xdotool("key shift+Print"));
    const std::string path = record_area(1);
    ASSERT_FALSE(path.empty());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_NO_FATAL_FAILURE(click("Quit"));
    EXPECT_EQ(running->wait(), 0);
    EXPECT_TRUE(logged("INFO Exiting Kestrova\n"));
    EXPECT_TRUE(logged("INFO [video] saved " + path)) << log_text();
    expect_recording(path, 2.0);
    EXPECT_FALSE(fs::exists(marker()));
}

}  // namespace
}  // namespace kestrova
