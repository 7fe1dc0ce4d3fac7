// The recording's bar and frame in the real program on an X server of the test's own: the bar's
// page read through WebKit's remote inspector and used with xdotool as a user does (its running
// time, dragging it, Stop and Cancel), the frame read back from the screen.

#include <optional>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../services/child_process.h"
#include "page_inspector.h"
#include "program_on_screen.h"

// Last: Xlib defines macros (None, Status) that clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::MappedWindow;
using test::wait_until;

class RecordingBarProgram : public test::ProgramOnScreen {
  protected:
    void SetUp() override {
        ProgramOnScreen::SetUp();
        write_settings(test::kSaveLocallySettings);
        running.emplace(command({main.environment()}));
        ASSERT_TRUE(running->started());
        ASSERT_TRUE(main.connect()) << log_text();
    }
    void TearDown() override {
        running->send_signal(SIGTERM);
        EXPECT_TRUE(running->wait().has_value());
        ProgramOnScreen::TearDown();
    }

    // Presses the record-video chord and waits for the `nth` session's overlay.
    void open_video_session(size_t nth) const {
        ASSERT_TRUE(xdotool("key shift+Print"));
        ASSERT_TRUE(wait_until([&] { return times_logged(test::kOverlayShown) == nth; }))
            << log_text();
    }
    // Waits for the `nth` recording of `size` ("1280x720 at 0,0") and answers its file.
    std::string recording_file(const std::string& size, size_t nth) const {
        const std::string started = "[video] recording " + size + " to ";
        EXPECT_TRUE(wait_until([&] { return times_logged(started) == nth; })) << log_text();
        const std::string log = log_text();
        const size_t at = log.rfind(started);
        if (at == std::string::npos) {
            return "";
        }
        const size_t path = at + started.size();
        return log.substr(path, log.find('\n', path) - path);
    }

    // The bar's window while it is on screen.
    std::optional<MappedWindow> bar_window() const {
        for (const MappedWindow& window : test::find_top_levels(display, "Kestrova")) {
            if (window.viewable && window.width == 236 && window.height == 44) {
                return window;
            }
        }
        return std::nullopt;
    }
    // The text of the bar's clock.
    std::string bar_time() {
        return bar.evaluate("document.querySelector('.video-bar__time').textContent");
    }
    // The screen point in the middle of the bar's element `selector`.
    std::optional<std::pair<int, int>> bar_point(const std::string& selector) {
        const auto window = bar_window();
        const std::string rect = bar.evaluate("JSON.stringify(document.querySelector('" + selector +
                                              "').getBoundingClientRect())");
        if (!window || rect.size() < 2 || rect.front() != '"') {
            return std::nullopt;
        }
        const auto box = nlohmann::json::parse(nlohmann::json::parse(rect).get<std::string>());
        return std::pair<int, int>{
            window->x + static_cast<int>(box["x"].get<double>() + box["width"].get<double>() / 2),
            window->y + static_cast<int>(box["y"].get<double>() + box["height"].get<double>() / 2)};
    }
    bool press_at(const std::pair<int, int>& point, const std::string& then = "") const {
        return xdotool("mousemove " + std::to_string(point.first) + " " +
                       std::to_string(point.second) + " click 1" + then);
    }
    // 0xRRGGBB of the screen at (x, y).
    uint32_t screen_pixel(int x, int y) const {
        XImage* image =
            XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image) {
            return 0xffffffff;
        }
        const auto pixel = static_cast<uint32_t>(XGetPixel(image, 0, 0) & 0xffffff);
        XDestroyImage(image);
        return pixel;
    }

    test::PageInspector main;
    test::PageInspector bar{main, "index.html?video-bar=1"};
    std::optional<test::ChildProcess> running;
};

TEST_F(RecordingBarProgram, TheBarRunsItsClockMovesWhenDraggedAndStopsOrCancels) {
    ASSERT_NO_FATAL_FAILURE(open_video_session(1));
    // Made with the session, hidden, and waiting for a start.
    ASSERT_TRUE(bar.connect()) << log_text();
    ASSERT_TRUE(wait_until([&] { return bar_time() == R"("Preparing…")"; })) << bar_time();
    EXPECT_EQ(bar.evaluate("document.querySelector('.video-bar__dot').classList.contains("
                           "'video-bar__dot--waiting')"),
              "true");

    // Enter takes the whole screen; the clock runs within a second of the start.
    ASSERT_TRUE(xdotool("key Return"));
    const std::string kept = recording_file("1280x720 at 0,0", 1);
    ASSERT_FALSE(kept.empty());
    const std::regex running_time(R"("0:0\d")");
    ASSERT_TRUE(wait_until([&] { return std::regex_match(bar_time(), running_time); },
                           std::chrono::seconds(2)))
        << bar_time();
    EXPECT_EQ(bar.evaluate("document.querySelector('.video-bar__dot').classList.contains("
                           "'video-bar__dot--waiting')"),
              "false");

    // A drag from the clock moves the bar; a double click there leaves its size alone.
    ASSERT_TRUE(wait_until([&] { return bar_window().has_value(); }));
    const MappedWindow before = *bar_window();
    const auto clock = bar_point(".video-bar__time");
    ASSERT_TRUE(clock);
    // The page asks for the drag after the press: the moves wait for it, as a hand would.
    ASSERT_TRUE(xdotool("mousemove " + std::to_string(clock->first) + " " +
                        std::to_string(clock->second) + " mousedown 1 sleep 0.5 " +
                        "mousemove_relative 40 -30 sleep 0.2 mousemove_relative 40 -30 sleep 0.2 " +
                        "mouseup 1"));
    ASSERT_TRUE(wait_until([&] {
        const auto now = bar_window();
        return now && now->x == before.x + 80 && now->y == before.y - 60;
    })) << "the bar did not follow the drag";
    ASSERT_TRUE(press_at(*bar_point(".video-bar__time"), " click 1"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(bar_window());
    EXPECT_EQ(bar_window()->width, 236u);
    EXPECT_EQ(bar_window()->height, 44u);

    // A press on Stop drags nothing; its click keeps the file, which "main" announces and
    // History lists.
    const MappedWindow moved = *bar_window();
    const auto stop = bar_point(".video-bar__stop");
    ASSERT_TRUE(stop);
    ASSERT_TRUE(xdotool("mousemove " + std::to_string(stop->first) + " " +
                        std::to_string(stop->second) + " mousedown 1 sleep 0.5 " +
                        "mousemove_relative 4 2 sleep 0.3"));
    ASSERT_TRUE(bar_window());
    EXPECT_EQ(bar_window()->x, moved.x) << "a press on Stop dragged the bar";
    EXPECT_EQ(bar_window()->y, moved.y);
    ASSERT_TRUE(xdotool("mouseup 1"));
    ASSERT_TRUE(wait_for_log("INFO [video] saved " + kept)) << log_text();
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_TRUE(wait_until([&] { return !bar_window().has_value(); }));
    EXPECT_TRUE(wait_until([&] {
        return main.evaluate("document.body.innerText.includes('Video saved')") == "true";
    })) << "no toast in main";
    EXPECT_NE(main.invoke("list_captures_command").find(nlohmann::json(kept).dump()),
              std::string::npos);

    // Cancel keeps nothing.
    ASSERT_NO_FATAL_FAILURE(open_video_session(2));
    ASSERT_TRUE(xdotool("key Return"));
    const std::string cancelled = recording_file("1280x720 at 0,0", 2);
    ASSERT_FALSE(cancelled.empty());
    ASSERT_TRUE(bar.connect()) << "the bar of the second recording";
    ASSERT_TRUE(wait_until([&] { return bar_window() && bar_point(".video-bar__cancel"); }));
    ASSERT_TRUE(press_at(*bar_point(".video-bar__cancel")));
    ASSERT_TRUE(wait_for_log("INFO [video] recording cancelled")) << log_text();
    EXPECT_FALSE(fs::exists(cancelled));
}

TEST_F(RecordingBarProgram, TheFrameIsARedRingJustOutsideTheRecordedArea) {
    ASSERT_NO_FATAL_FAILURE(open_video_session(1));
    // A selection drawn with the mouse is taken as the button goes up.
    ASSERT_TRUE(
        xdotool("mousemove 300 200 mousedown 1 mousemove 500 350 mousemove 700 500 "
                "mouseup 1"));
    ASSERT_FALSE(recording_file("400x300 at 300,200", 1).empty());
    ASSERT_TRUE(wait_for_log("[video] frame and bar shown")) << log_text();
    const auto red = [&](int x, int y) {
        const uint32_t pixel = screen_pixel(x, y);
        return (pixel >> 16) > 0xe0 && ((pixel >> 8) & 0xff) < 0x70 && (pixel & 0xff) < 0x70;
    };
    // The page paints the ring once it has loaded.
    ASSERT_TRUE(wait_until([&] { return red(297, 350) && red(450, 502); }))
        << std::hex << screen_pixel(297, 350);
    for (const auto& [x, y] : {std::pair{297, 350},
                               {299, 350},
                               {702, 350},
                               {450, 197},
                               {450, 199},
                               {450, 500},
                               {450, 502}}) {
        EXPECT_TRUE(red(x, y)) << x << "," << y << ": " << std::hex << screen_pixel(x, y);
    }
    for (const auto& [x, y] :
         {std::pair{300, 350}, {699, 350}, {450, 200}, {450, 499}, {310, 210}}) {
        EXPECT_EQ(screen_pixel(x, y), test::pattern_pixel(x, y)) << x << "," << y;
    }
    ASSERT_TRUE(xdotool("key shift+Print"));
    ASSERT_TRUE(wait_for_log("INFO [video] saved ")) << log_text();
}

}  // namespace
}  // namespace kestrova
