// The real program on an X server of the test's own: a screen capture with the open-editor
// action opens in the editor with its picture from the program's own folders, and the editor
// takes the user's keys and mouse as sent by xdotool: C chooses crop, a drag with the mouse
// draws a rectangle, Ctrl+Z takes it back. What the editor holds is read from its page through
// the web view's inspector.

#include <cmath>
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

    // Starts the program, takes a screen capture and waits until the editor shows it.
    void open_capture(test::ChildProcess& running) {
        ASSERT_TRUE(running.started());
        ASSERT_TRUE(page.connect()) << log_text();
        const auto main = shown_main_window();
        ASSERT_TRUE(main) << log_text();
        window = *main;
        // The page asks for the shortcuts' statuses once it listens to every event: a capture
        // announced before that would not reach it.
        ASSERT_TRUE(wait_for_page(kPinia + "._s.get('hotkeys')?.bindings.every((b) => b.status !== "
                                           "'pending')"))
            << log_text();
        ASSERT_TRUE(xdotool("key ctrl+Print"));
        ASSERT_TRUE(wait_for_log("capture-completed emitted; showing editor")) << log_text();
        ASSERT_TRUE(wait_for_page(
            "(() => { const image = document.querySelector('.editor-viewport-scene img');"
            " return Boolean(image && image.complete && image.naturalWidth === 1280 &&"
            " document.querySelector('.editor-interaction').getBoundingClientRect().width > 0) "
            "})()"))
            << page.evaluate(
                   "(() => { const image = document.querySelector('.editor-viewport-scene img');"
                   " return image ? [image.src, image.complete, image.naturalWidth] : "
                   "document.body.innerText })()")
            << "\n"
            << log_text();
        ASSERT_TRUE(xdotool("search --onlyvisible --name '^Kestrova$' windowfocus --sync"));
        const json surface = page_value(
            "(() => { const r = document.querySelector('.editor-interaction')"
            ".getBoundingClientRect(); return [r.x, r.y, r.width / 1280] })()");
        ASSERT_TRUE(surface.is_array() && surface.size() == 3) << surface;
        surface_left = surface[0].get<double>();
        surface_top = surface[1].get<double>();
        scale = surface[2].get<double>();
    }

    // The screen place of an image point of the capture, for xdotool.
    std::string image_point(double x, double y) const {
        return at(int(std::lround(surface_left + x * scale)),
                  int(std::lround(surface_top + y * scale)));
    }
    // A press at one image point, three moves on the way and a release at the other.
    bool drag(double from_x, double from_y, double to_x, double to_y) const {
        std::string moves = "mousemove " + image_point(from_x, from_y) + " mousedown 1";
        for (int step = 1; step <= 3; ++step) {
            moves += " mousemove " + image_point(from_x + (to_x - from_x) * step / 3,
                                                 from_y + (to_y - from_y) * step / 3);
        }
        return xdotool(moves + " mouseup 1");
    }
    bool choose_tool(const std::string& label) {
        const auto button = centre_of(".editor-toolbar__tools button[aria-label='" + label + "']");
        return button && xdotool("mousemove " + at(button->first, button->second) + " click 1");
    }
    json annotation(int index) {
        return page_value(kEditor + ".document.annotations[" + std::to_string(index) + "]");
    }
    size_t annotation_count() {
        const json count = page_value(kEditor + ".document.annotations.length");
        return count.is_number() ? count.get<size_t>() : 0;
    }

    test::PageInspector page;
    test::MappedWindow window;
    double surface_left = 0;
    double surface_top = 0;
    double scale = 1;  // screen pixels per image pixel
};

TEST_F(EditorProgram, AScreenCaptureOpensInTheEditorWhichTakesKeysAndTheMouse) {
    test::ChildProcess running(command({page.environment()}));
    ASSERT_NO_FATAL_FAILURE(open_capture(running));
    const json document = page_value(kEditor + ".document");
    ASSERT_TRUE(document.is_object()) << document;
    EXPECT_EQ(document["imageWidth"], 1280);
    EXPECT_EQ(document["imageHeight"], 720);
    EXPECT_EQ(document["captureId"].get<std::string>().rfind("capture-", 0), 0u) << document;
    EXPECT_EQ(page_value("document.querySelector('.editor-footer__metadata').textContent.trim()"),
              "1280 × 720");
    keep_screenshot("editor-open");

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

TEST_F(EditorProgram, EveryVectorToolDrawsAndAShapeIsMovedResizedAndUndone) {
    test::ChildProcess running(command({page.environment()}));
    ASSERT_NO_FATAL_FAILURE(open_capture(running));

    struct Stroke {
        const char* tool;
        const char* type;
        double from_x, from_y, to_x, to_y;
    };
    const Stroke strokes[] = {
        {"Arrow", "arrow", 100, 100, 300, 150},
        {"Line", "line", 100, 200, 300, 250},
        {"Rectangle", "rectangle", 400, 100, 600, 250},
        {"Ellipse", "ellipse", 700, 100, 900, 250},
        {"Highlighter", "highlighter", 400, 350, 600, 400},
        {"Pen", "pen", 100, 400, 300, 500},
        {"Numbered step", "step", 1000, 500, 1000, 500},
    };
    for (const Stroke& stroke : strokes) {
        SCOPED_TRACE(stroke.tool);
        const size_t before = annotation_count();
        ASSERT_TRUE(choose_tool(stroke.tool));
        ASSERT_TRUE(wait_for_page(kEditor + ".tool === '" + stroke.type + "'"));
        ASSERT_TRUE(drag(stroke.from_x, stroke.from_y, stroke.to_x, stroke.to_y));
        ASSERT_TRUE(wait_until([&] { return annotation_count() == before + 1; })) << log_text();
        EXPECT_EQ(annotation(int(before))["type"], stroke.type);
    }
    keep_screenshot("editor-every-tool");

    // The rectangle, moved by its left edge and resized by its bottom-right handle.
    const json drawn = annotation(2);
    ASSERT_TRUE(choose_tool("Select"));
    ASSERT_TRUE(drag(400, 175, 450, 205));
    ASSERT_TRUE(wait_until([&] { return annotation(2)["x"].get<double>() > 430; }));
    const json moved = annotation(2);
    EXPECT_NEAR(moved["x"].get<double>(), 450, 3);
    EXPECT_NEAR(moved["y"].get<double>(), 130, 3);
    const double width = moved["width"].get<double>();
    ASSERT_TRUE(drag(450 + width, 130 + moved["height"].get<double>(), 700, 330));
    ASSERT_TRUE(wait_until([&] { return annotation(2)["width"].get<double>() > width + 20; }));
    EXPECT_NEAR(annotation(2)["width"].get<double>(), 250, 3);
    EXPECT_EQ(page_value(kEditor + ".past.length"), 9);

    ASSERT_TRUE(xdotool("key ctrl+z ctrl+z"));
    ASSERT_TRUE(wait_until([&] { return annotation(2)["x"].get<double>() < 430; }));
    EXPECT_EQ(annotation(2), drawn);
    EXPECT_EQ(page_value(kEditor + ".future.length"), 2);

    running.send_signal(SIGTERM);
    EXPECT_TRUE(running.wait().has_value());
}

}  // namespace
}  // namespace kestrova
