// An area capture over a real X server: the screen of a private Xvfb is painted with a known
// pattern, frozen by the real grabber, and the selection confirmed through the dispatcher must
// come back from the pipeline's file as exactly the selected pixels, at scale 1 and 2.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include <X11/Xlib.h>

#include "capture/session.h"
#include "commands/command_list.h"
#include "commands/dispatcher.h"
#include "fakes/fake_monitors.h"
#include "fakes/fake_shell.h"
#include "platform/x11/screen_grab.h"
#include "png/png.h"
#include "private_x_server.h"
#include "screen/screen.h"
#include "settings/settings_file.h"
#include "support/picture_check.h"
#include "support/temp_dir.h"
#include "system/tasks.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Draws the screen and checks the result with one colour function, so no reference image is
// stored. Painting comes first, then region_session_thread, then the confirm command; the answer
// arrives through a future, and only after it is the editor-sessions folder read. The App points
// at the shell, monitors, grabber and task runtime, all locals of the test that both cases share.
// Between cases the painted screen stays as it is, and only the scale and the rects change.
constexpr unsigned kWidth = 120;
constexpr unsigned kHeight = 90;

// Full-channel colours on a 24-bit visual, in cells of 5 x 3 pixels: a crop shifted by one
// pixel in either direction shows at a cell edge.
uint32_t cell_colour(uint32_t x, uint32_t y) {
    static const uint32_t colours[] = {0xff0000, 0x00ff00, 0x0000ff, 0xffff00,
                                       0x00ffff, 0xff00ff, 0xffffff, 0x000000};
    // Integer division comes first, so y / 3 * 3 moves on by three colours per row of cells: (7,
    // 4) gives 1 + 3 = 4, 0x00ffff, while (4, 4) across the cell edge gives 3, 0xffff00.
    return colours[(x / 5 + y / 3 * 3) % 8];
}

// An override-redirect window over the whole screen, painted cell by cell.
class PatternScreen {
  public:
    explicit PatternScreen(const std::string& display_name) {
        display_ = XOpenDisplay(display_name.c_str());
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.event_mask = ExposureMask;
        const Window window = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, kWidth,
                                            kHeight, 0, CopyFromParent, InputOutput, CopyFromParent,
                                            CWOverrideRedirect | CWEventMask, &attributes);
        XMapWindow(display_, window);
        // Drawing into a window that is not yet visible is lost, so painting waits for the first
        // Expose. The event mask was set at creation, before the map, so that event cannot be
        // missed.
        for (XEvent event;;) {
            XNextEvent(display_, &event);
            if (event.type == Expose) {
                break;
            }
        }
        GC gc = XCreateGC(display_, window, 0, nullptr);
        for (unsigned y = 0; y < kHeight; y += 3) {
            for (unsigned x = 0; x < kWidth; x += 5) {
                // The 0xRRGGBB number is used directly as the pixel value, which is right only for
                // a visual whose colour masks have that layout.
                XSetForeground(display_, gc, cell_colour(x, y));
                XFillRectangle(display_, window, gc, int(x), int(y), 5, 3);
            }
        }
        XFreeGC(display_, gc);
        // Waits until the server has carried out the drawing; the grabber reads over another
        // connection and could otherwise see a half-painted screen.
        XSync(display_, False);
    }
    ~PatternScreen() { XCloseDisplay(display_); }

  private:
    Display* display_ = nullptr;
};

TEST(AreaSessionOnX11, TheConfirmedCropIsExactlyTheSelectedScreenPixels) {
    // The size must match kWidth and kHeight, or the pattern would not cover the screen exactly.
    test::PrivateXServer server("120x90x24");
    ASSERT_TRUE(server.started());
    PatternScreen pattern(server.display_name());
    const auto grabber = make_x11_screen_grabber(server.display_name());

    test::TempDir dir;
    test::FakeShell shell;
    test::FakeMonitorSource monitors;
    App app;
    app.folders.data = dir / "data";
    app.folders.config_home = dir / "config";
    app.folders.cache = dir / "cache";
    app.shell = &shell;
    app.monitors = &monitors;
    app.screen = grabber.get();
    TaskRuntime tasks;  // runs the confirmed pipeline; drained before `app` goes
    app.tasks = &tasks;
    CaptureSettings settings = default_capture_settings(AppLocale::En);
    settings.after_capture_action = AfterCaptureAction::OpenEditor;
    settings.keep_local = false;
    ASSERT_TRUE(save_settings(app, settings));
    // Tasks the dispatcher posts run at once on the calling thread, so the test needs no main
    // loop.
    Dispatcher commands(app, [](std::function<void()> task) { task(); });
    register_all_commands(commands);

    const struct {
        double scale;
        json rect;              // logical, from the monitor's top-left corner
        PhysicalRect expected;  // physical
    } cases[] = {
        {1.0,
         {{"origin", {{"x", 7}, {"y", 4}}}, {"size", {{"width", 31}, {"height", 20}}}},
         {{7, 4}, {31, 20}}},
        {2.0,
         {{"origin", {{"x", 3.5}, {"y", 1.25}}}, {"size", {{"width", 20}, {"height", 10}}}},
         {{7, 2}, {40, 21}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        // The name and origin must agree with the "Xvfb@0,0" sent below. The size stays in
        // physical pixels at both scales.
        monitors.list = {DisplayMonitor{"Xvfb", {0, 0}, {kWidth, kHeight}, c.scale, true}};
        // Removes the previous case's picture so that the count of one below holds; a folder that
        // does not exist yet is no error.
        fs::remove_all(app.folders.cache / "editor-sessions");
        region_session_thread(app, RegionPurpose::Screenshot);

        std::promise<std::pair<bool, std::string>> answered;
        auto answer = answered.get_future();
        commands.invoke(
            Invocation{
                "confirm_region_capture_command", "region-selector-primary",
                json{{"monitorId", "Xvfb@0,0"}, {"logicalRect", c.rect}, {"source", "enter"}}},
            Responder([&answered](bool ok, std::string body) {
                answered.set_value({ok, std::move(body)});
            }));
        // The limit turns an answer that never comes into a failure instead of a hang.
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        const auto [ok, body] = answer.get();
        ASSERT_TRUE(ok) << body;

        std::vector<fs::path> pictures;
        for (const auto& entry : fs::directory_iterator(app.folders.cache / "editor-sessions")) {
            pictures.push_back(entry.path());
        }
        ASSERT_EQ(pictures.size(), 1u);
        auto crop = decode_png_file(pictures.front(), kMaxFramePixels);
        ASSERT_TRUE(crop) << crop.error();
        ASSERT_EQ(crop->width, c.expected.size.width);
        ASSERT_EQ(crop->height, c.expected.size.height);
        // Shifts crop positions back to the screen: at scale 2 the crop's (0, 0) is screen (7, 2),
        // index 1 + 0, so green.
        EXPECT_TRUE(test::shows_colours(*crop, [&](uint32_t x, uint32_t y) {
            return cell_colour(c.expected.origin.x + x, c.expected.origin.y + y);
        }));
    }
}

}  // namespace
}  // namespace kestrova
