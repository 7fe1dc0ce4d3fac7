// The real program on an X server of the test's own, in a temp home, driven from the keyboard
// and mouse as a user drives it: the screen shortcut and an area capture with the mouse, saved
// into the save folder and entered in the catalog, or copied to the clipboard where another
// program reads them.

#include <gtest/gtest.h>

#include "../capture/xclip.h"
#include "../services/child_process.h"
#include "png/png.h"
#include "program_on_screen.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::wait_until;

// The program with its main window out of the way when asked.
class ProgramOutOfTheWay : public test::ProgramOnScreen {
  protected:
    // Unmaps the main window behind the program's back, so that the screen shows the pattern
    // everywhere. By its id: a search of all windows by name can trip over one that the program
    // destroys meanwhile.
    bool unmap_main_window() const {
        const auto main_window = shown_main_window();
        return main_window && xdotool("windowunmap --sync " + std::to_string(main_window->id));
    }
};

class CapturesProgram : public ProgramOutOfTheWay {
  protected:
    void SetUp() override {
        ProgramOnScreen::SetUp();
        write_settings(test::kSaveLocallySettings);
    }
    std::vector<fs::path> saved_pictures() const { return files_in(program.pictures_folder()); }
};

TEST_F(CapturesProgram, TheScreenShortcutAndAnAreaDrawnWithTheMouseAreSaved) {
    test::ChildProcess running(command());
    ASSERT_TRUE(running.started());
    ASSERT_TRUE(wait_for_log("INFO [catalog] ")) << log_text();

    ASSERT_TRUE(xdotool("key ctrl+Print"));
    ASSERT_TRUE(wait_until([&] { return saved_pictures().size() == 1; })) << log_text();
    ASSERT_TRUE(wait_for_log("[screen-capture] saved locally: "));
    const auto screen = decode_png_file(saved_pictures()[0], 1 << 24);
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->width, 1280u);
    EXPECT_EQ(screen->height, 720u);

    // Out of the way, so that the frozen screen shows the pattern everywhere.
    ASSERT_TRUE(unmap_main_window());
    ASSERT_TRUE(xdotool("key Print"));
    ASSERT_TRUE(wait_for_log(test::kOverlayShown)) << log_text();
    ASSERT_TRUE(
        xdotool("mousemove 100 60 mousedown 1 mousemove 200 120 mousemove 300 210 mouseup 1"));
    ASSERT_TRUE(wait_for_log("[region-capture] saved locally: ")) << log_text();
    ASSERT_EQ(saved_pictures().size(), 2u);
    const auto area = decode_png_file(saved_pictures()[1], 1 << 24);
    ASSERT_TRUE(area);
    ASSERT_EQ(area->width, 200u);
    ASSERT_EQ(area->height, 150u);
    EXPECT_EQ(test::pattern_mismatches(*area, 100, 60), 0u);
    const std::string catalog = test::read_file(program.data_folder() / "captures.json");
    EXPECT_NE(catalog.find("\"source\": \"screen\""), std::string::npos);
    EXPECT_NE(catalog.find("\"source\": \"region\""), std::string::npos);
    EXPECT_EQ(times_logged("Dispatching capture action: "), 2u);

    running.send_signal(SIGTERM);
    EXPECT_TRUE(running.wait().has_value());
}

// Run at GDK's scale `GetParam()`: the area is drawn on an overlay at that scale, and what reaches
// the clipboard is the screen's own pixels all the same.
class ClipboardProgram : public ProgramOutOfTheWay, public ::testing::WithParamInterface<int> {
  protected:
    void SetUp() override {
        ProgramOnScreen::SetUp();
        write_settings(R"({"afterCaptureAction": "copy-image-to-clipboard",
                           "selectionConfirmationMode": "immediate", "locale": "en"})");
    }
    // Waits for the copy of the capture with this log tag and reads the picture as another
    // program does. The program owns the selection, so it must still be running.
    Result<CapturedFrame, std::string> clipboard_picture_after(const std::string& tag) const {
        if (!wait_for_log("[" + tag + "] copied to clipboard")) {
            return unexpected("the program did not copy the " + tag);
        }
        const std::string png = test::xclip_output(server.display_name(), "image/png");
        return decode_png(std::span(reinterpret_cast<const uint8_t*>(png.data()), png.size()),
                          1 << 24);
    }
};

TEST_P(ClipboardProgram, TheScreenShortcutAndAnAreaDrawnWithTheMouseReachTheClipboard) {
    test::ChildProcess running(command({"GDK_SCALE=" + std::to_string(GetParam())}));
    ASSERT_TRUE(running.started());
    ASSERT_TRUE(wait_for_log("INFO [catalog] ")) << log_text();
    ASSERT_TRUE(logged("rendering at scale " + std::to_string(GetParam()))) << log_text();
    ASSERT_TRUE(unmap_main_window());

    ASSERT_TRUE(xdotool("key ctrl+Print"));
    const auto screen = clipboard_picture_after("screen-capture");
    ASSERT_TRUE(screen.has_value()) << screen.error() << log_text();
    EXPECT_EQ(screen->width, 1280u);
    EXPECT_EQ(screen->height, 720u);
    EXPECT_EQ(test::pattern_mismatches(*screen, 0, 0), 0u);
    const std::string targets = test::xclip_output(server.display_name(), "TARGETS");
    EXPECT_NE(targets.find("image/png\n"), std::string::npos) << targets;
    // A screen capture never brings the main window back.
    EXPECT_EQ(times_logged("Showing and focusing main window"), 1u) << log_text();

    ASSERT_TRUE(xdotool("key Print"));
    ASSERT_TRUE(wait_for_log(test::kOverlayShown)) << log_text();
    ASSERT_TRUE(
        xdotool("mousemove 100 60 mousedown 1 mousemove 200 120 mousemove 300 210 mouseup 1"));
    const auto area = clipboard_picture_after("region-capture");
    ASSERT_TRUE(area.has_value()) << area.error() << log_text();
    ASSERT_EQ(area->width, 200u);
    ASSERT_EQ(area->height, 150u);
    EXPECT_EQ(test::pattern_mismatches(*area, 100, 60), 0u);

    // A copy is only a copy: no file, no catalog entry, and the read-back found what was written.
    EXPECT_TRUE(files_in(program.pictures_folder()).empty());
    EXPECT_TRUE(files_in(program.data_folder() / "captures").empty());
    EXPECT_EQ(test::read_file(program.data_folder() / "captures.json").find("\"source\""),
              std::string::npos);
    EXPECT_FALSE(logged("[clipboard] read-back error")) << log_text();
    EXPECT_FALSE(logged("[clipboard] read-back mismatch")) << log_text();

    running.send_signal(SIGTERM);
    EXPECT_TRUE(running.wait().has_value());
}

INSTANTIATE_TEST_SUITE_P(GdkScales, ClipboardProgram, ::testing::Values(1, 2));

}  // namespace
}  // namespace kestrova
