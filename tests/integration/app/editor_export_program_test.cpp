// The real program saves and copies what its editor shows: a known picture opened in the
// editor, cropped and with whole-pixel pixelate boxes (computed the same in every engine), is
// saved by the page's Save into the save folder as "{id}-edited.png" and then
// "{id}-edited-2.png" with exactly the pixels the browser tests recorded for that document, and
// Copy hands xclip a PNG of the same size.

#include <fstream>
#include <span>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../capture/xclip.h"
#include "../services/child_process.h"
#include "page_inspector.h"
#include "png/png.h"
#include "program_on_screen.h"
#include "support/editor_request_fixture.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::wait_until;

// Drives the program's editor from its page and compares the exported pixels with a recorded
// request. The fixture writes a generated picture to disk, puts it into the page's stores as the
// current capture and waits until the editor has loaded it. The test then applies the crop and
// pixelate boxes by script, clicks Save twice and Copy once, and decodes the first file and the
// clipboard's PNG. The page's settings must have loaded before the capture is set, and the program
// must still be running when the clipboard is read.
const std::string kStores =
    "document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s";
// Used both for the picture's file name and as the capture's id, from which the exported names
// "-edited.png" and "-edited-2.png" are built.
const std::string kCaptureId = "capture-20260101-120000-000";

// The document of the browser tests' kept request: a crop and two pixelate boxes, one of them
// cut by the crop's right edge.
const std::string kDocument = R"((() => {
  const editor = )" + kStores +
                              R"(.get('editor')
  editor.commit((document) => {
    document.annotations.push(
      { id: 'p1', type: 'pixelate', x: 60, y: 40, width: 56, height: 42, strength: 14, color: '#FF3B30', stroke: 4, zIndex: 0 },
      { id: 'p2', type: 'pixelate', x: 200, y: 100, width: 70, height: 30, strength: 10, color: '#FF3B30', stroke: 4, zIndex: 1 })
  })
  editor.applyCrop({ x: 40, y: 30, width: 200, height: 120 })
  editor.tool = 'select'
  return editor.document.annotations.length
})())";

class EditorExportProgram : public test::ProgramOnScreen {
  protected:
    void SetUp() override {
        ProgramOnScreen::SetUp();
        write_settings(
            R"({"afterCaptureAction": "open-editor", "selectionConfirmationMode": "immediate", "keepLocal": true, "locale": "en"})");
    }

    // The condition must give a real boolean: the text of the result is compared with "true", so a
    // merely truthy value such as 1 would wait until the time runs out.
    bool wait_for_page(const std::string& condition) {
        return wait_until([&] { return page.evaluate(condition) == "true"; });
    }

    // The known picture, written where the page may load it from.
    fs::path write_known_picture() const {
        // Starts with no pixels; the loops append four bytes for each one, row by row from the
        // top, with alpha fixed at 255.
        CapturedFrame frame{
            {}, test::kEditorFixturePictureWidth, test::kEditorFixturePictureHeight};
        for (int y = 0; y < test::kEditorFixturePictureHeight; ++y) {
            for (int x = 0; x < test::kEditorFixturePictureWidth; ++x) {
                const auto rgb = test::editor_fixture_pixel(x, y);
                frame.rgba.insert(frame.rgba.end(), {rgb[0], rgb[1], rgb[2], 255});
            }
        }
        const fs::path folder = program.home / "cache" / "com.kestrova.app" / "editor-sessions";
        fs::create_directories(folder);
        const fs::path file = folder / (kCaptureId + ".png");
        const auto png = encode_png(frame, CompressionChoice::Fast);
        EXPECT_TRUE(png.has_value());
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the page is told to load it.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
        return file;
    }

    // Shows the picture in the editor as a finished capture would.
    void open_in_editor(const fs::path& file) {
        const nlohmann::json capture = {{"id", kCaptureId},
                                        {"filePath", file.string()},
                                        {"width", 320},
                                        {"height", 240},
                                        {"scaleFactor", 1},
                                        {"monitorId", "Primary monitor@0,0"},
                                        {"createdAt", "2026-01-01T12:00:00+00:00"},
                                        {"afterAction", "open-editor"}};
        // The closing "true" gives the comma expression a plain value to return instead of
        // whatever setView gives.
        page.evaluate(kStores + ".get('capture').setCurrentCapture(" + capture.dump() + "), " +
                      kStores + ".get('navigation').setView('editor'), true");
        // An image that failed to load also counts as complete, but its natural width is 0, so the
        // width of 320 is what proves that the picture arrived.
        ASSERT_TRUE(wait_for_page(
            "(() => { const image = document.querySelector('.editor-viewport-scene img');"
            " return Boolean(image && image.complete && image.naturalWidth === 320) })()"))
            << log_text();
    }

    // False when the button is missing or disabled. The selector is put between single quotes, so
    // it must not contain one.
    bool press(const std::string& button) {
        return page.evaluate("(() => { const b = document.querySelector('" + button +
                             "'); if (!b || b.disabled) return false; b.click(); return true "
                             "})()") == "true";
    }

    test::PageInspector page;
};

TEST_F(EditorExportProgram, SaveAndCopyGiveThePixelsTheEditorShows) {
    test::ChildProcess running(command({page.environment()}));
    ASSERT_TRUE(running.started());
    ASSERT_TRUE(page.connect()) << log_text();
    ASSERT_TRUE(shown_main_window()) << log_text();
    ASSERT_TRUE(wait_for_page(kStores + ".get('settings').loaded === true")) << log_text();
    // An ASSERT inside a helper only leaves that helper; this wrapper stops the test as well.
    ASSERT_NO_FATAL_FAILURE(open_in_editor(write_known_picture()));
    // The script returns the number of annotations, so "2" shows that both boxes were added. The
    // crop spans x from 40 to 240, which leaves 40 of the second box's 70 columns.
    ASSERT_EQ(page.evaluate(kDocument), "2");

    const auto expected = test::editor_request_fixture();
    ASSERT_EQ(expected.body.size(), size_t{200} * 120 * 4);
    const fs::path saved = program.pictures_folder() / (kCaptureId + "-edited.png");
    ASSERT_TRUE(press(".editor-footer__save"));
    ASSERT_TRUE(wait_for_log("[editor-export] save_editor_png_command 200x120: render "))
        << log_text();
    const auto decoded = decode_png_file(saved, 1 << 20);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(decoded->width, 200u);
    EXPECT_EQ(decoded->height, 120u);
    // Compared with a plain == so that a mismatch gives one sentence instead of pixel values.
    EXPECT_TRUE(decoded->rgba == expected.body)
        << "the saved pixels differ from the page's request";
    keep_screenshot("editor-export");

    // The second click has to wait until the button is enabled again, because press refuses a
    // disabled one.
    ASSERT_TRUE(wait_for_page("document.querySelector('.editor-footer__save').disabled === false"));
    ASSERT_TRUE(press(".editor-footer__save"));
    // The log already holds the first save's line, so the new file is the sign of the second save.
    EXPECT_TRUE(wait_until([&] {
        return fs::exists(program.pictures_folder() / (kCaptureId + "-edited-2.png"));
    })) << log_text();

    ASSERT_TRUE(wait_for_page("document.querySelector('.editor-footer__copy').disabled === false"));
    ASSERT_TRUE(press(".editor-footer__copy"));
    ASSERT_TRUE(wait_for_log("[editor-export] copy_editor_png_command 200x120: render "))
        << log_text();
    // An X selection is served by the program that owns it, so this must come before the SIGTERM
    // below.
    const std::string png = test::xclip_output(server.display_name(), "image/png");
    const auto copied =
        decode_png(std::span(reinterpret_cast<const uint8_t*>(png.data()), png.size()), 1 << 20);
    ASSERT_TRUE(copied.has_value()) << copied.error();
    EXPECT_EQ(copied->width, 200u);
    EXPECT_EQ(copied->height, 120u);
    EXPECT_TRUE(copied->rgba == expected.body);

    running.send_signal(SIGTERM);
    EXPECT_TRUE(running.wait().has_value());
}

}  // namespace
}  // namespace kestrova
