#pragma once
// A GtkShell on the test's thread (the main thread) over temp folders and a page bundle of the
// test's own, with helpers that pump the GTK loop until something happened and run script in a
// window's page.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/gtk/gtk_shell.h"
#include "support/temp_dir.h"

namespace kestrova::test {

// A blank page: the runtime is all the tests need in it.
inline const char* kBlankPage =
    "<!doctype html><html lang=\"ru\"><head><meta charset=\"UTF-8\"><title>Kestrova</title>"
    "</head><body><div id=\"app\"></div></body></html>";

class ShellTest : public ::testing::Test {
  protected:
    // Starts the shell with the manifest's identity and the given windows (none by default).
    void start(InvokeHandler handler = {}, std::vector<WindowOptions> windows = {},
               std::map<std::string, std::string> files = {{"/index.html", kBlankPage}});
    void TearDown() override;

    // Pumps the loop until `done` or the limit; answers whether `done` came true.
    bool pump_until(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(30));
    void pump_for(std::chrono::milliseconds duration);
    // Waits until the window's page has loaded.
    bool wait_loaded(const std::string& label);
    // Runs `body` as an async function in the page and answers JSON.stringify of its result,
    // or the failure's text prefixed with "error: ".
    std::string run_script(const std::string& label, const std::string& body);

    WindowOptions window_options(const std::string& label, bool visible = true,
                                 const std::string& url = "index.html") const;

    // What the shell's opener does with an allowed address (set before start).
    std::function<ShellResult(const std::string&)> open_url = [](const std::string&) {
        return ShellResult();
    };
    // Which commands the shell looks up before reading a call's body (set before start); empty
    // lets every call reach the handler.
    CommandLookup knows_command;
    // The pictures the asset scheme answers from memory.
    std::shared_ptr<MemoryAssets> memory_assets = std::make_shared<MemoryAssets>();
    TempDir temp;
    AppFolders folders;
    Bundle bundle;
    std::unique_ptr<GtkShell> shell;
};

}  // namespace kestrova::test
