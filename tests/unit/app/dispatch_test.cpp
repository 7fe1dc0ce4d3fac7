// The full-screen and window capture threads over a fake screen whose pixels name their
// position, through the real pipeline into temp folders.
#include "app/dispatch.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "catalog/catalog.h"
#include "events/events.h"
#include "fakes/fake_clipboard.h"
#include "fakes/fake_monitors.h"
#include "fakes/fake_screen.h"
#include "platform/foreground_window.h"
#include "png/png.h"
#include "settings/settings_file.h"
#include "unit/cloud/cloud_fixture.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::emitted_payloads;

// Answers with whatever the test put in `answer`, and reports a fixed desktop of 1920x1080, which
// a test can let a window stick out of.
class FakeForegroundWindow : public ForegroundWindowSource {
  public:
    // Starts as a refusal, so a test has to place a window before a window capture can succeed.
    Result<ForegroundWindow, WindowPickError> answer =
        unexpected(WindowPickError::NoForegroundWindow);
    Result<ForegroundWindow, WindowPickError> pick_foreground_window() override { return answer; }
    DesktopArea virtual_desktop() override { return {0, 0, 1920, 1080}; }
};

// Wires the fakes and temp folders into the app that the base fixture provides, so that a capture
// thread can be called directly on the test's own thread. Results are then read back from three
// places: the PNG on disk, the catalog page and the events sent to the shell.
class CaptureThreads : public test::CloudTest {
  protected:
    CaptureThreads() {
        app.folders.cache = dir / "cache";
        app.folders.pictures = dir / "Pictures";
        app.monitors = &monitors;
        app.screen = &screen;
        app.clipboard = &clipboard;
        app.foreground_window = &foreground;
        shell.add_window(WindowOptions{.label = "main", .visible = false});
        // The primary monitor is deliberately second, and the first one has a negative origin and
        // another size. Code that took the first monitor would give a 1280x720 picture instead of
        // 64x48.
        monitors.list = {
            DisplayMonitor{"HDMI-1", {-1280, 0}, {1280, 720}, 1.0, false},
            DisplayMonitor{"DP-1", {0, 0}, {64, 48}, 1.25, true},
        };
        CaptureSettings settings = default_capture_settings(AppLocale::En);
        // Saving locally is what makes the pipeline write the PNG that saved_picture looks for.
        settings.after_capture_action = AfterCaptureAction::SaveLocally;
        EXPECT_TRUE(save_settings(app, settings));
    }

    // The one PNG in the save folder, decoded.
    CapturedFrame saved_picture() {
        const fs::path folder = *app.folders.pictures / "Kestrova";
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(folder))
            files.push_back(entry.path());
        // A wrong count is reported but does not stop the helper; with no file at all, at(0) below
        // throws and ends the test.
        EXPECT_EQ(files.size(), 1u);
        auto decoded = decode_png_file(files.at(0), 1 << 24);
        EXPECT_TRUE(decoded);
        return *decoded;
    }

    std::vector<nlohmann::ordered_json> errors() const {
        return emitted_payloads(shell, kCaptureErrorEvent);
    }

    test::FakeMonitorSource monitors;
    test::FakeScreenGrabber screen;
    test::FakeClipboard clipboard;
    FakeForegroundWindow foreground;
};

TEST_F(CaptureThreads, TheScreenCaptureTakesOnlyThePrimaryMonitorWhole) {
    screen_capture_thread(app);
    EXPECT_TRUE(errors().empty());
    ASSERT_EQ(screen.grabs.size(), 1u);
    const CapturedFrame picture = saved_picture();
    EXPECT_EQ(picture.width, 64u);
    EXPECT_EQ(picture.height, 48u);
    // Checks the first channel of the last pixel: (47 * 64 + 63) * 4 = 12284, the start of the
    // final four bytes of a 64x48 frame of 12288 bytes. A shifted or cropped picture would hold
    // another position's value there.
    EXPECT_EQ(picture.rgba[(47 * 64 + 63) * 4 + 0], test::fake_screen_channel(63, 47, 0));
    const auto page = list_captures(app, 0, std::nullopt);
    ASSERT_EQ(page.total, 1u);
    EXPECT_EQ(page.items[0].source, CaptureSource::Screen);
    EXPECT_NE(log_text().find("Capturing primary monitor DP-1@0,0 at 0,0 (64x48, scale 1.25)"),
              std::string::npos);
}

TEST_F(CaptureThreads, ScreenFailuresReachThePageWithTheirCode) {
    struct Case {
        std::function<void()> arrange;
        std::string code;
    };
    // The rows run in order on one app and build on each other. The second clears the grab failure
    // of the first, so the capture gets as far as saving, where a plain file sits in the place of
    // the folder. That file is still there in the third row, yet the missing monitor has to be
    // reported first.
    const Case cases[] = {
        {[&] { screen.failure = "XShmGetImage failed with X error 8"; }, "screen-capture"},
        // A pipeline failure keeps its own code.
        {[&] {
             screen.failure.reset();
             test::write_file(*app.folders.pictures / "Kestrova", "a file");
         },
         "folder-create"},
        {[&] { monitors.list.clear(); }, "screen-capture"},
    };
    for (const auto& c : cases) {
        c.arrange();
        // Errors pile up over the rows, so the count is compared with the one before the call; one
        // failure must give exactly one event.
        const size_t before = errors().size();
        screen_capture_thread(app);
        ASSERT_EQ(errors().size(), before + 1);
        EXPECT_EQ(errors().back()["code"], c.code) << errors().back().dump();
    }
}

TEST_F(CaptureThreads, TheWindowCaptureRefusesOrTakesTheWindowWhole) {
    for (const auto refusal :
         {WindowPickError::ForegroundIsKestrova, WindowPickError::WindowMinimized}) {
        foreground.answer = unexpected(refusal);
        window_capture_thread(app);
        // The expected payload goes through the program's own serializer, so this checks which
        // code and reason are sent, not how they are written as JSON.
        EXPECT_EQ(errors().back(), serialize_app_error(app_error_from(
                                       ErrorCode::WindowCapture, window_pick_error_name(refusal))));
    }
    // Refused windows must not reach the grabber; this also makes the single grab counted further
    // down belong to the accepted window.
    EXPECT_TRUE(screen.grabs.empty());

    // The window covers x from 1900 to 1940 on a desktop 1920 wide, so 20 of its 40 columns lie
    // outside. The full rectangle must still be asked for.
    foreground.answer = ForegroundWindow{"Notes", 0x2a00007, 1900, 1000, 40, 30, true};
    // The two refusals above left their errors in the list, so it cannot be expected to be empty.
    const size_t errors_before = errors().size();
    window_capture_thread(app);
    EXPECT_EQ(errors().size(), errors_before);
    ASSERT_EQ(screen.grabs.size(), 1u);
    EXPECT_EQ(screen.grabs[0], (PhysicalRect{{1900, 1000}, {40, 30}}));  // not clipped
    const CapturedFrame picture = saved_picture();
    EXPECT_EQ(picture.width, 40u);
    const auto page = list_captures(app, 0, std::nullopt);
    ASSERT_EQ(page.total, 1u);
    EXPECT_EQ(page.items[0].source, CaptureSource::Window);
    EXPECT_EQ(page.items[0].title, "Notes");
    EXPECT_NE(
        log_text().find("[window-capture] hwnd=0x2a00007 title=Notes bounds=(1900,1000,40,30) "
                        "source=DWM"),
        std::string::npos);
    EXPECT_NE(log_text().find("[window-capture] dispatching capture of 'Notes'"),
              std::string::npos);
}

}  // namespace
}  // namespace kestrova
