// The page channel in real web views: calls with JSON and raw bodies, answers given at once or
// later from another thread, events, and the refusals.

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "shell_fixture.h"

namespace kestrova::test {
namespace {

using namespace std::chrono_literals;

// Answers "echo" with its arguments and the calling window, "fail" with an error object, and
// everything else as not found.
void echo_handler(Invocation call, Responder responder) {
    if (call.command == "echo") {
        nlohmann::ordered_json answer;
        answer["window"] = call.window_label;
        answer["args"] = std::get<nlohmann::json>(call.payload);
        responder.resolve(answer);
    } else if (call.command == "fail") {
        responder.reject(nlohmann::ordered_json{{"code", "io"}, {"detail", "disk full"}});
    } else {
        responder.reject_text("command " + call.command + " not found");
    }
}

TEST_F(ShellTest, AJsonCallTravelsToTheHandlerAndItsAnswerBack) {
    start(echo_handler, {window_options("main")});
    ASSERT_TRUE(wait_loaded("main"));
    EXPECT_EQ(run_script("main",
                         "return await window.__KESTROVA__.invoke('echo', "
                         "{text: 'привет', n: [1, 2.5, null]})"),
              R"({"window":"main","args":{"n":[1,2.5,null],"text":"привет"}})");
    EXPECT_EQ(run_script("main", "return await window.__KESTROVA__.invoke('fail', {})"),
              R"(error: {"code":"io","detail":"disk full"})");
    EXPECT_EQ(run_script("main", "return await window.__KESTROVA__.invoke('nothing')"),
              "error: command nothing not found");
    EXPECT_EQ(run_script("main", "return window.__KESTROVA__.windowLabel"), "\"main\"");
}

}  // namespace
}  // namespace kestrova::test

namespace kestrova::test {
namespace {

TEST_F(ShellTest, ARawBodyOfAFourKFrameArrivesWholeWithItsHeaders) {
    start(
        [](Invocation call, Responder responder) {
            const auto* raw = std::get_if<RawBody>(&call.payload);
            if (!raw) {
                responder.reject_text("expected a raw body");
                return;
            }
            uint64_t mismatches = 0;
            for (size_t i = 0; i < raw->bytes.size(); ++i) {
                mismatches += raw->bytes[i] != static_cast<uint8_t>((i * 7 + i / 4096) & 0xff);
            }
            nlohmann::ordered_json answer;
            answer["command"] = call.command;
            answer["size"] = raw->bytes.size();
            answer["mismatches"] = mismatches;
            answer["headers"] = raw->headers;
            responder.resolve(answer);
        },
        {window_options("main")});
    ASSERT_TRUE(wait_loaded("main"));
    const std::string answer = run_script("main", R"(
        const size = 3840 * 2160 * 4;
        const bytes = new Uint8Array(size);
        for (let i = 0; i < size; i++) bytes[i] = (i * 7 + Math.floor(i / 4096)) & 0xff;
        return await window.__KESTROVA__.invokeRaw('save_editor_png_command', bytes.buffer,
            {'x-capture-id': '20260101-120000-000-edited', 'x-width': '3840', 'x-height': '2160'});
    )");
    EXPECT_EQ(answer, R"({"command":"save_editor_png_command","size":33177600,"mismatches":0,)"
                      R"("headers":{"x-capture-id":"20260101-120000-000-edited","x-height":"2160",)"
                      R"("x-width":"3840"}})");
}

TEST_F(ShellTest, AnAnswerMayComeLaterFromAnotherThreadAndOnlyTheFirstCounts) {
    std::vector<std::thread> workers;
    start(
        [&workers](Invocation call, Responder responder) {
            if (call.command == "dropped") {
                return;  // the responder goes out of scope unanswered
            }
            workers.emplace_back([responder = std::move(responder)]() mutable {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                responder.resolve("later");
                responder.reject_text("too late");
            });
        },
        {window_options("main")});
    ASSERT_TRUE(wait_loaded("main"));
    EXPECT_EQ(run_script("main", "return await window.__KESTROVA__.invoke('slow', {})"),
              "\"later\"");
    EXPECT_EQ(run_script("main", "return await window.__KESTROVA__.invoke('dropped', {})"),
              "error: the command ended without an answer");
    for (auto& worker : workers) {
        worker.join();
    }
}

TEST_F(ShellTest, MalformedCallsAreRefusedWithoutReachingTheHandler) {
    int calls = 0;
    start(
        [&calls](Invocation, Responder responder) {
            ++calls;
            responder.resolve(nullptr);
        },
        {window_options("main")});
    ASSERT_TRUE(wait_loaded("main"));
    EXPECT_EQ(run_script("main",
                         "const r = await fetch('/%ZZ', {method: 'POST', body: '{}',"
                         " headers: {'Content-Type': 'application/json'}});"
                         " return [r.status, await r.json()]"),
              R"([400,"the call's command name is malformed"])");
    EXPECT_EQ(run_script("main",
                         "const r = await fetch('/' + encodeURIComponent('echo'), {method: 'POST',"
                         " body: '{bad', headers: {'Content-Type': 'application/json'}});"
                         " return [r.status, await r.json()]"),
              R"([400,"the arguments of echo are not valid JSON"])");
    EXPECT_EQ(run_script("main",
                         "const r = await fetch('/%FF%FE', {method: 'POST'});"
                         " return r.status"),
              "400");
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(run_script("main", "return await window.__KESTROVA__.invoke('ok')"), "null");
    EXPECT_EQ(calls, 1);
}

// A JSON body up to its cap (16 MiB) is dispatched and one byte more is refused before the
// handler sees it; a raw body of that size is within the raw cap (the largest picture's pixels).
TEST_F(ShellTest, ABodyPastItsCapIsRefusedWithoutReachingTheHandler) {
    int calls = 0;
    start(
        [&calls](Invocation call, Responder responder) {
            ++calls;
            if (const auto* raw = std::get_if<RawBody>(&call.payload)) {
                responder.resolve(raw->bytes.size());
            } else {
                responder.resolve(std::get<nlohmann::json>(call.payload).get<std::string>().size());
            }
        },
        {window_options("main")});
    ASSERT_TRUE(wait_loaded("main"));
    struct Case {
        std::string name;
        std::string body;  // script making the body
        std::string type;
        std::string answer;
        int calls;
    };
    const size_t cap = size_t{16} << 20;
    for (const auto& c : {
             Case{"JSON at the cap", fmt::format("'\"' + 'x'.repeat({}) + '\"'", cap - 2),
                  "application/json", fmt::format("[200,{}]", cap - 2), 1},
             Case{"JSON past the cap", fmt::format("'\"' + 'x'.repeat({}) + '\"'", cap - 1),
                  "application/json",
                  fmt::format(R"([400,"the body of sized is larger than {} bytes"])", cap), 0},
             Case{"raw past the JSON cap", fmt::format("new Uint8Array({})", cap + 1),
                  "application/octet-stream", fmt::format("[200,{}]", cap + 1), 1},
         }) {
        SCOPED_TRACE(c.name);
        const int before = calls;
        EXPECT_EQ(run_script("main", "const r = await fetch('/sized', {method: 'POST', body: " +
                                         c.body + ", headers: {'Content-Type': '" + c.type +
                                         "'}}); return [r.status, await r.json()]"),
                  c.answer);
        EXPECT_EQ(calls, before + c.calls);
    }
}

// A call's command is looked up before its body is read, a large JSON body is read a piece at
// a time and parsed off the main loop, and its nesting is bounded before it is parsed: a timer
// on the main loop keeps firing while such calls come in. The bound on the longest pause is far
// above any turn of a live loop and far below the seconds a body parsed on the main thread held
// every window.
TEST_F(ShellTest, LargeOrDeepBodiesNeverHoldTheMainLoop) {
    std::vector<std::string> handled;
    knows_command = [](const std::string& command) { return command == "known"; };
    start(
        [&handled](Invocation call, Responder responder) {
            handled.push_back(call.command);
            responder.resolve(std::get<nlohmann::json>(call.payload).size());
        },
        {window_options("main")});
    ASSERT_TRUE(wait_loaded("main"));
    struct Ticks {
        gint64 last = g_get_monotonic_time();
        gint64 longest = 0;
    } ticks;
    const guint timer = g_timeout_add(
        5,
        +[](gpointer data) -> gboolean {
            auto* t = static_cast<Ticks*>(data);
            const gint64 now = g_get_monotonic_time();
            t->longest = std::max(t->longest, now - t->last);
            t->last = now;
            return G_SOURCE_CONTINUE;
        },
        &ticks);
    const auto post = [this](const std::string& command, const std::string& body) {
        return run_script("main", "const body = " + body + "; const r = await fetch('/" + command +
                                      "', {method: 'POST', body,"
                                      " headers: {'Content-Type': 'application/json'}});"
                                      " return [r.status, await r.json()]");
    };
    const size_t half = (size_t{8} << 20) - 1;
    const std::string nested = fmt::format("'['.repeat({0}) + ']'.repeat({0})", half);
    ticks.last = g_get_monotonic_time();
    EXPECT_EQ(post("nowhere", nested), R"([400,"Command nowhere not found"])");
    EXPECT_EQ(post("known", nested),
              R"([400,"the arguments of known nest deeper than 64 levels"])");
    EXPECT_TRUE(handled.empty());
    EXPECT_EQ(post("known", "'[' + '0,'.repeat(4 << 20) + '0]'"),
              fmt::format("[200,{}]", (4 << 20) + 1));
    EXPECT_EQ(handled, std::vector<std::string>{"known"});
    g_source_remove(timer);
    EXPECT_LT(ticks.longest, 1'000'000) << "the main loop paused for " << ticks.longest << " µs";
}

TEST_F(ShellTest, CallsFromAForeignOriginAreRefused) {
    int calls = 0;
    start(
        [&calls](Invocation, Responder responder) {
            ++calls;
            responder.resolve(nullptr);
        },
        {window_options("main")});
    ASSERT_TRUE(wait_loaded("main"));
    // A sandboxed frame has an opaque origin of its own. Its call is a "simple" request (a text
    // body), which the engine sends without asking first: only the shell's check stops it.
    const std::string answer = run_script("main", R"(
        const frame = document.createElement('iframe');
        frame.sandbox = 'allow-scripts';
        frame.srcdoc = `<script>
            fetch('kestrova://localhost/echo', {method: 'POST', body: 'raw text'})
              .then(async (r) => parent.postMessage([r.status, await r.text()], '*'),
                    (e) => parent.postMessage(['failed', String(e)], '*'));
        </script>`;
        const reply = new Promise((resolve) => addEventListener('message', (e) => resolve(e.data)));
        document.body.appendChild(frame);
        return await Promise.race([reply, new Promise((r) => setTimeout(() => r('no answer'), 5000))]);
    )");
    EXPECT_TRUE(answer.starts_with("[\"failed\"")) << answer;  // no answer reaches that page
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(run_script("main", "return await window.__KESTROVA__.invoke('echo')"), "null");
    EXPECT_EQ(calls, 1);
}

TEST_F(ShellTest, ThePageCannotNavigateAwayFromTheBundle) {
    start({}, {window_options("main")});
    ASSERT_TRUE(wait_loaded("main"));
    for (const char* target :
         {"file:///etc/hostname", "https://example.org/", "asset://localhost/%2Fetc%2Fhostname"}) {
        run_script("main", std::string("location.href = '") + target + "'; return 1");
        pump_for(std::chrono::milliseconds(300));
        EXPECT_EQ(run_script("main", "return location.href"), "\"kestrova://localhost/index.html\"")
            << target;
    }
    // Inside the bundle, navigation stays possible. The new page is awaited through the view,
    // not by asking the page: a script sent while its document is replaced may never answer.
    run_script("main", "location.href = '/index.html?video-bar=1'; return 1");
    WebKitWebView* view = shell->web_view("main");
    const auto uri = [view] {
        const char* text = webkit_web_view_get_uri(view);
        return std::string(text ? text : "");
    };
    EXPECT_TRUE(pump_until([&] {
        return uri().ends_with("?video-bar=1") && !webkit_web_view_is_loading(view);
    })) << uri();
    EXPECT_EQ(run_script("main", "return location.search"), "\"?video-bar=1\"");
}

}  // namespace
}  // namespace kestrova::test

namespace kestrova::test {
namespace {

TEST_F(ShellTest, AnAnswerAfterTheShellIsGoneIsDropped) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::thread worker;
    std::atomic<bool> called = false;
    start(
        [&](Invocation, Responder responder) {
            called = true;
            worker = std::thread([released, responder = std::move(responder)]() mutable {
                released.wait();
                responder.resolve("too late");
            });
        },
        {window_options("main")});
    ASSERT_TRUE(wait_loaded("main"));
    run_script("main", "window.__KESTROVA__.invoke('slow'); return 1");
    ASSERT_TRUE(pump_until([&] { return called.load(); }));
    shell.reset();
    release.set_value();
    worker.join();
    pump_for(std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace kestrova::test
