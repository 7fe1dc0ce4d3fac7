// The shell's own ("plugin:") calls from real pages: granted per window, refused otherwise.

#include <filesystem>

#include "shell_fixture.h"

#include <gdk/gdkx.h>

// Last: Xlib defines macros (None, Status) that clash with the headers above.
#include <X11/extensions/XTest.h>

namespace kestrova::test {
namespace {

class ShellCallsTest : public ShellTest {
  protected:
    // Builds the script by pasting both parts in as source: `command` lands between single quotes
    // and so must contain none, while `args` is a JavaScript object literal, whose keys may go
    // unquoted. A string answer comes back as JSON with its quotes, no value as null, and a
    // rejected call as text beginning with "error: ".
    std::string call(const std::string& label, const std::string& command,
                     const std::string& args = "{}") {
        return run_script(
            label, "return await window.__KESTROVA__.invoke('" + command + "', " + args + ")");
    }
};

TEST_F(ShellCallsTest, EachWindowMakesOnlyTheCallsItIsGranted) {
    int application_calls = 0;
    // Answers with the label of the calling window, so the reply shows which window the shell took
    // the call to come from, and the counter shows how many calls got this far.
    start(
        [&](Invocation invocation, Responder responder) {
            ++application_calls;
            responder.resolve(invocation.window_label);
        },
        {window_options("main"), window_options("video-bar"), window_options("video-frame"),
         window_options("region-selector-primary")});
    for (const char* label : {"main", "video-bar", "video-frame", "region-selector-primary"}) {
        ASSERT_TRUE(wait_loaded(label)) << label;
    }
    EXPECT_EQ(call("main", "plugin:app|version"), "\"0.1.21\"");
    EXPECT_EQ(call("video-bar", "plugin:app|version"), "\"0.1.21\"");
    EXPECT_EQ(call("video-bar", "plugin:window|minimize"),
              "error: plugin:window|minimize not allowed for the window \"video-bar\"");
    EXPECT_EQ(call("region-selector-primary", "plugin:window|show"),
              "error: plugin:window|show not allowed for the window \"region-selector-primary\"");
    EXPECT_EQ(call("video-frame", "plugin:event|listen", "{event: 'kestrova://x'}"),
              "error: plugin:event|listen not allowed for the window \"video-frame\"");
    EXPECT_EQ(call("main", "plugin:window|close"),
              "error: plugin:window|close not allowed for the window \"main\"");
    EXPECT_EQ(call("main", "plugin:window|set_size"),
              "error: plugin:window|set_size not allowed for the window \"main\"");
    EXPECT_EQ(call("main", "plugin:updater|check"),
              "error: plugin:updater|check not allowed for the window \"main\"");
    // Granted but not one of the calls the pages make.
    EXPECT_EQ(call("main", "plugin:menu|new"),
              "error: plugin:menu|new is not supported by this shell");
    // The application's commands are open to every window, the frame included.
    EXPECT_EQ(call("video-frame", "get_capture_settings_command"), "\"video-frame\"");
    // Only get_capture_settings_command reached the handler; the plugin calls above, whether
    // granted, refused or unsupported, were answered without it.
    EXPECT_EQ(application_calls, 1);
    // The refused close above left its window in place.
    EXPECT_TRUE(shell->window_exists("main"));
}

TEST_F(ShellCallsTest, TheMainWindowsButtonsChangeItsWindow) {
    start({}, {window_options("main"), window_options("video-bar")});
    ASSERT_TRUE(wait_loaded("main"));
    ASSERT_TRUE(wait_loaded("video-bar"));
    EXPECT_EQ(call("main", "plugin:window|hide"), "null");
    // Lets the main loop run before the visibility is read. The page goes on answering while its
    // window is hidden, which is how it can ask to be shown again.
    pump_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(*shell->window_visible("main"));
    EXPECT_EQ(call("main", "plugin:window|show"), "null");
    EXPECT_TRUE(*shell->window_visible("main"));
    // From here to the last call only the answers are checked, not the focus, size or position
    // that result.
    EXPECT_EQ(call("main", "plugin:window|set_focus"), "null");
    EXPECT_EQ(call("main", "plugin:window|minimize"), "null");
    EXPECT_EQ(call("main", "plugin:window|unminimize"), "null");
    EXPECT_EQ(call("main", "plugin:window|toggle_maximize"), "null");
    EXPECT_EQ(call("main", "plugin:window|internal_toggle_maximize"), "null");
    EXPECT_EQ(call("main", "plugin:window|start_dragging"), "null");
    EXPECT_EQ(call("video-bar", "plugin:window|start_dragging"), "null");
    EXPECT_TRUE(*shell->window_visible("video-bar"));
}

// The page asks for the drag after its press: when the button is up by then (a quick click),
// the window stays where it is instead of following the pointer until the next click.
TEST_F(ShellCallsTest, ADragAskedForOnceTheButtonIsUpMovesNothing) {
    start({}, {window_options("video-bar")});
    ASSERT_TRUE(wait_loaded("video-bar"));
    GdkWindow* bar = gtk_widget_get_window(shell->gtk_window("video-bar"));
    ASSERT_NE(bar, nullptr);
    Display* display = GDK_WINDOW_XDISPLAY(bar);
    int x = 0;
    int y = 0;
    gdk_window_get_root_origin(bar, &x, &y);
    // Puts the pointer inside the bar without faking any button press, which is the state a quick
    // click leaves behind.
    XTestFakeMotionEvent(display, -1, x + 20, y + 20, CurrentTime);
    // Makes the server handle the motion before the page asks for the drag.
    XSync(display, False);
    EXPECT_EQ(call("video-bar", "plugin:window|start_dragging"), "null");
    // Moves the pointer 100 right and 70 down; a window following it would have its origin shifted
    // by as much.
    XTestFakeMotionEvent(display, -1, x + 120, y + 90, CurrentTime);
    XSync(display, False);
    // Gives a drag that did start time to move the window before its origin is read again.
    pump_for(std::chrono::milliseconds(200));
    int after_x = 0;
    int after_y = 0;
    gdk_window_get_root_origin(bar, &after_x, &after_y);
    EXPECT_EQ(after_x, x);
    EXPECT_EQ(after_y, y);
}

TEST_F(ShellCallsTest, TheOpenerOpensOnlyAddressesOfItsScope) {
    std::vector<std::string> opened;
    // Takes the place of opening an address for real: it notes the address and reports success,
    // which the page sees as null.
    open_url = [&opened](const std::string& url) {
        opened.push_back(url);
        return ShellResult();
    };
    start({}, {window_options("main")});
    ASSERT_TRUE(wait_loaded("main"));
    EXPECT_EQ(call("main", "plugin:opener|open_url", "{url: 'https://kestrova.app/s/1'}"), "null");
    EXPECT_EQ(call("main", "plugin:opener|open_url", "{url: 'mailto:team@kestrova.app'}"), "null");
    EXPECT_EQ(call("main", "plugin:opener|open_url", "{url: 'file:///etc/passwd'}"),
              "error: plugin:opener|open_url refused: file:///etc/passwd is not an address the "
              "opener may open");
    EXPECT_EQ(call("main", "plugin:opener|open_url", "{}"),
              "error: plugin:opener|open_url refused: the missing address is not an address "
              "the opener may open");
    // Comparing the whole list also shows that neither refused call got as far as the opener.
    EXPECT_EQ(opened,
              (std::vector<std::string>{"https://kestrova.app/s/1", "mailto:team@kestrova.app"}));
}

// Every shell call the page makes (the page's own list) has a real handler for "main".
TEST_F(ShellCallsTest, EveryShellCallThePageMakesIsHandled) {
    const auto names = nlohmann::json::parse(
        read_file(std::filesystem::path(KESTROVA_SOURCE_DIR) / "ui/src/testing/hostNames.json"));
    start({}, {window_options("main")});
    ASSERT_TRUE(wait_loaded("main"));
    // With an empty list the loop below would pass without checking a single call.
    ASSERT_FALSE(names.at("shellCalls").empty());
    for (const auto& name : names.at("shellCalls")) {
        const std::string command = name.get<std::string>();
        // The opener refuses a call without an address, as the test above shows, so it alone gets
        // one; the other commands get an empty object.
        const std::string args =
            command == "plugin:opener|open_url" ? "{url: 'https://kestrova.app'}" : "{}";
        const std::string answer = call("main", command, args);
        // Any value will do as long as it is no error. A string answer cannot be mistaken for one,
        // since it starts with a quote.
        EXPECT_FALSE(answer.starts_with("error")) << command << ": " << answer;
    }
}

}  // namespace
}  // namespace kestrova::test
