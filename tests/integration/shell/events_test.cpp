// Events pushed to pages: to one window and to all, in the order they were emitted, with
// payloads handed over as data.

#include <thread>

#include "shell_fixture.h"

namespace kestrova::test {
namespace {

// Both registrations are awaited before the script returns, so an event emitted after "listening"
// finds its handler in place. The unlisten function is kept on `window` because each later script
// runs on its own and could not reach a local variable.
const char* kCollect = R"(
    window.received = [];
    window.unlistenE = await window.__KESTROVA__.listen('kestrova://e', (e) =>
        window.received.push([e.event, e.payload]));
    await window.__KESTROVA__.listen('kestrova://other', (e) => window.received.push(['other']));
    return 'listening';
)";

// Each window should end with 47 entries: main gets 1, 2, the tricky payload and 6 to 49 (3 + 44),
// while video-bar gets 2, 3, the tricky payload and the same 44.
TEST_F(ShellTest, EventsReachTheirWindowsInTheOrderTheyWereEmitted) {
    start({}, {window_options("main"), window_options("video-bar")});
    ASSERT_TRUE(wait_loaded("main"));
    ASSERT_TRUE(wait_loaded("video-bar"));
    ASSERT_EQ(run_script("main", kCollect), "\"listening\"");
    ASSERT_EQ(run_script("video-bar", kCollect), "\"listening\"");

    // Payloads that would break a script pasted together from text.
    const nlohmann::ordered_json tricky = {{"text", "'); alert(1); ('\"</script>\\\u2028"},
                                           {"n", 3}};
    // The main thread blocks in `join` without pumping its loop, so an emit from this thread must
    // return without waiting for the main loop, or the test would hang.
    std::thread worker([&] {
        EXPECT_TRUE(shell->emit_to("main", "kestrova://e", 1));
        EXPECT_TRUE(shell->emit("kestrova://e", 2));
        EXPECT_TRUE(shell->emit_to("video-bar", "kestrova://e", 3));
        EXPECT_TRUE(shell->emit("kestrova://e", tricky));
        // An unknown label still counts as a successful emit; the payload 5 is in neither expected
        // list.
        EXPECT_TRUE(shell->emit_to("nobody", "kestrova://e", 5));
        for (int i = 6; i < 50; ++i) {
            EXPECT_TRUE(shell->emit("kestrova://e", i));
        }
    });
    worker.join();
    std::string expect_main = R"([["kestrova://e",1],["kestrova://e",2],)";
    std::string expect_bar = R"([["kestrova://e",2],["kestrova://e",3],)";
    const std::string tricky_entry = "[\"kestrova://e\"," + tricky.dump() + "]";
    expect_main += tricky_entry;
    expect_bar += tricky_entry;
    for (int i = 6; i < 50; ++i) {
        expect_main += ",[\"kestrova://e\"," + std::to_string(i) + "]";
        expect_bar += ",[\"kestrova://e\"," + std::to_string(i) + "]";
    }
    expect_main += "]";
    expect_bar += "]";
    pump_until([&] { return run_script("video-bar", "return window.received.length") == "47"; },
               std::chrono::seconds(10));
    EXPECT_EQ(run_script("main", "return window.received"), expect_main);
    EXPECT_EQ(run_script("video-bar", "return window.received"), expect_bar);
}

TEST_F(ShellTest, AnUnlistenedHandlerGetsNoMoreEvents) {
    start({}, {window_options("main")});
    ASSERT_TRUE(wait_loaded("main"));
    ASSERT_EQ(run_script("main", kCollect), "\"listening\"");
    ASSERT_TRUE(shell->emit("kestrova://e", "before"));
    pump_until([&] { return run_script("main", "return window.received.length") == "1"; });
    ASSERT_EQ(run_script("main", "window.unlistenE(); return 1"), "1");
    pump_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(shell->emit("kestrova://e", "after"));
    // Serves as a marker: events keep their order, so once "other" has arrived, "after" has
    // already had its turn. A handler that was still registered would have put "after" in second
    // place and failed the comparison.
    ASSERT_TRUE(shell->emit("kestrova://other", nullptr));
    pump_until([&] { return run_script("main", "return window.received.length") == "2"; });
    EXPECT_EQ(run_script("main", "return window.received"),
              R"([["kestrova://e","before"],["other"]])");
}

// A reloaded page starts with no listeners; the old page's registrations are gone.
TEST_F(ShellTest, AReloadedPageStartsWithoutListeners) {
    start({}, {window_options("main")});
    ASSERT_TRUE(wait_loaded("main"));
    ASSERT_EQ(run_script("main", kCollect), "\"listening\"");
    webkit_web_view_reload(shell->web_view("main"));
    // Gives the reload time to begin, so that the wait below concerns the new page and not the old
    // one, which had already loaded.
    pump_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(wait_loaded("main"));
    EXPECT_EQ(run_script("main", "return typeof window.received"), "\"undefined\"");
    // Emitting succeeds even though the new page has no listener for the event.
    ASSERT_TRUE(shell->emit("kestrova://e", 1));
    pump_for(std::chrono::milliseconds(200));
    EXPECT_EQ(run_script("main", "return typeof window.received"), "\"undefined\"");
}

}  // namespace
}  // namespace kestrova::test
