/*
 * Builds a GtkShell over the test's temp folders and bundle, and turns the default GLib main
 * context by hand, so shell work on the main thread advances while a helper pumps. start() has to
 * come before any helper that uses the shell. wait_loaded() and run_script() look up a web view by
 * label and then rest on pump_until(), which turns the loop until a condition holds. TearDown()
 * drops the shell before the fixture's other members go.
 */
#include "shell_fixture.h"

#include <filesystem>

#include "page_call.h"

namespace kestrova::test {

void ShellTest::start(InvokeHandler handler, std::vector<WindowOptions> windows,
                      std::map<std::string, std::string> files) {
    folders.data = temp / "data/com.kestrova.app";
    folders.cache = temp / "cache/com.kestrova.app";
    folders.pictures = temp / "Pictures";
    folders.local_app_data = temp / "data";
    folders.config_home = temp / "config";
    auto made = make_bundle(files);
    ASSERT_TRUE(made) << made.error();
    bundle = std::move(*made);

    auto manifest = generated_context();
    ASSERT_TRUE(manifest) << manifest.error();
    manifest->windows = std::move(windows);
    ShellConfig config;
    config.manifest = std::move(*manifest);
    config.folders = folders;
    config.invoke_handler = std::move(handler);
    // The shell gets a pointer to the fixture's bundle, which therefore has to outlive it.
    config.bundle = &bundle;
    config.open_url = open_url;
    config.memory_assets = memory_assets;
    config.knows_command = knows_command;
    auto created = GtkShell::create(std::move(config));
    ASSERT_TRUE(created) << created.error();
    shell = std::move(*created);
}

void ShellTest::TearDown() {
    // The shell goes first, so that whatever its end left on the loop has 50 ms to run.
    shell.reset();
    pump_for(std::chrono::milliseconds(50));
}

// A condition that already holds returns at once, without turning the loop. The limit is only
// checked between iterations, so one slow callback can overrun it.
bool ShellTest::pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        g_main_context_iteration(nullptr, FALSE);
        // The iteration above does not block, so an idle loop sleeps 1 ms here instead of
        // spinning.
        if (!g_main_context_pending(nullptr)) {
            g_usleep(1000);
        }
    }
    return true;
}

void ShellTest::pump_for(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    // The limit is twice the duration so that the condition normally ends the wait: for 50 ms, the
    // limit is 100 ms.
    pump_until([&] { return std::chrono::steady_clock::now() > end; }, duration * 2);
}

bool ShellTest::wait_loaded(const std::string& label) {
    WebKitWebView* view = shell->web_view(label);
    if (!view) {
        return false;
    }
    // The page counts as loaded once its runtime answers from the document.
    return pump_until([&] { return !webkit_web_view_is_loading(view); }) &&
           run_script(label, "return typeof window.__KESTROVA__") == "\"object\"";
}

std::string ShellTest::run_script(const std::string& label, const std::string& body) {
    WebKitWebView* view = shell->web_view(label);
    if (!view) {
        return "error: no such window";
    }
    // The body sits in an async function, so it may await. An undefined result becomes null,
    // because JSON.stringify(undefined) gives no string; "return 1" answers "1".
    const std::string script = "return (async () => { " + body +
                               " })().then((v) => JSON.stringify(v === undefined ? null : v),"
                               " (e) => 'error: ' + (typeof e === 'string' ? e :"
                               " JSON.stringify(e)));";
    const auto call = start_page_call(view, script);
    if (!pump_until([&] { return call->done; })) {
        return "error: timed out";
    }
    return call->text;
}

WindowOptions ShellTest::window_options(const std::string& label, bool visible,
                                        const std::string& url) const {
    WindowOptions options;
    options.label = label;
    options.url = url;
    options.width = 400;
    options.height = 300;
    options.visible = visible;
    return options;
}

}  // namespace kestrova::test
