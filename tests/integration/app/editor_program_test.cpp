// The real program on an X server of the test's own: a screen capture with the open-editor
// action opens in the editor with its picture from the program's own folders, and the editor
// takes the user's keys and mouse as sent by xdotool: C chooses crop, a drag with the mouse
// draws a rectangle, Ctrl+Z takes it back. What the editor holds is read from its page through
// the web view's inspector.

#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../services/child_process.h"
#include "page_inspector.h"
#include "program_on_screen.h"

namespace kestrova {
namespace {

using nlohmann::json;
using test::wait_until;

// The page's stores, reached through the mounted app as the devtools reach them.
const std::string kPinia =
    "document.querySelector('#app').__vue_app__.config.globalProperties.$pinia";
const std::string kEditor = kPinia + "._s.get('editor')";

class EditorProgram : public test::ProgramOnScreen {
  protected:
    void SetUp() override {
        ProgramOnScreen::SetUp();
        write_settings(R"({"afterCaptureAction": "open-editor",
                           "selectionConfirmationMode": "immediate", "locale": "en"})");
    }

    // A script expression's value in the page, parsed; null when there was none.
    json page_value(const std::string& expression) {
        const std::string text = page.evaluate(expression);
        return json::parse(text, nullptr, false);
    }
    bool wait_for_page(const std::string& condition) {
        return wait_until([&] { return page_value(condition) == true; });
    }
    // The centre of the first element matching `selector`, in the main window's coordinates.
    std::optional<std::pair<int, int>> centre_of(const std::string& selector) {
        const json box = page_value("(() => { const r = document.querySelector(\"" + selector +
                                    "\").getBoundingClientRect(); return [Math.round(r.x + "
                                    "r.width / 2), Math.round(r.y + r.height / 2)] })()");
        if (!box.is_array() || box.size() != 2) {
            return std::nullopt;
        }
        return std::pair{box[0].get<int>(), box[1].get<int>()};
    }
    std::string at(int x, int y) const {
        return std::to_string(window.x + x) + " " + std::to_string(window.y + y);
    }

    test::PageInspector page;
    test::MappedWindow window;
};

TEST_F(EditorProgram, AScreenCaptureOpensInTheEditorWhichTakesKeysAndTheMouse) {
    test::ChildProcess running(command({page.environment()}));
    ASSERT_TRUE(running.started());
    ASSERT_TRUE(page.connect()) << log_text();
    const auto main = shown_main_window();
    ASSERT_TRUE(main) << log_text();
    window = *main;

    // The page asks for the shortcuts' statuses once it listens to every event: a capture
    // announced before that would not reach it.
    ASSERT_TRUE(
        wait_for_page(kPinia + "._s.get('hotkeys')?.bindings.every((b) => b.status !== 'pending')"))
        << log_text();
    ASSERT_TRUE(xdotool("key ctrl+Print"));
    ASSERT_TRUE(wait_for_log("capture-completed emitted; showing editor")) << log_text();
    ASSERT_TRUE(wait_for_page(
        "(() => { const image = document.querySelector('.editor-viewport-scene img');"
        " return Boolean(image && image.complete && image.naturalWidth === 1280 &&"
        " document.querySelector('.editor-interaction').getBoundingClientRect().width > 0) })()"))
        << page.evaluate(
               "(() => { const image = document.querySelector('.editor-viewport-scene img');"
               " return image ? [image.src, image.complete, image.naturalWidth] : "
               "document.body.innerText })()")
        << "\n"
        << log_text();
    const json document = page_value(kEditor + ".document");
    ASSERT_TRUE(document.is_object()) << document;
    EXPECT_EQ(document["imageWidth"], 1280);
    EXPECT_EQ(document["imageHeight"], 720);
    EXPECT_EQ(document["captureId"].get<std::string>().rfind("capture-", 0), 0u) << document;
    EXPECT_EQ(page_value("document.querySelector('.editor-footer__metadata').textContent.trim()"),
              "1280 × 720");
    keep_screenshot("editor-open");

    ASSERT_TRUE(xdotool("search --onlyvisible --name '^Kestrova$' windowfocus --sync"));
    ASSERT_TRUE(xdotool("key c"));
    EXPECT_TRUE(wait_for_page(kEditor + ".tool === 'crop'")) << log_text();

    const auto rectangle_tool = centre_of(".editor-toolbar__tools button[aria-label='Rectangle']");
    const auto surface = centre_of(".editor-interaction");
    ASSERT_TRUE(rectangle_tool && surface);
    ASSERT_TRUE(
        xdotool("mousemove " + at(rectangle_tool->first, rectangle_tool->second) + " click 1"));
    ASSERT_TRUE(wait_for_page(kEditor + ".tool === 'rectangle'"));
    const auto [x, y] = *surface;
    ASSERT_TRUE(xdotool("mousemove " + at(x - 60, y - 40) + " mousedown 1 mousemove " + at(x, y) +
                        " mousemove " + at(x + 60, y + 40) + " mouseup 1"));
    ASSERT_TRUE(wait_for_page(kEditor + ".document.annotations.length === 1")) << log_text();
    EXPECT_EQ(page_value(kEditor + ".document.annotations[0].type"), "rectangle");
    EXPECT_TRUE(wait_for_log("[editor-debug] {\"stage\":\"after annotation commit\""))
        << log_text();
    keep_screenshot("editor-rectangle");

    ASSERT_TRUE(xdotool("key ctrl+z"));
    EXPECT_TRUE(wait_for_page(kEditor + ".document.annotations.length === 0"));
    EXPECT_EQ(page_value(kEditor + ".future.length"), 1);

    running.send_signal(SIGTERM);
    EXPECT_TRUE(running.wait().has_value());
}

}  // namespace
}  // namespace kestrova
