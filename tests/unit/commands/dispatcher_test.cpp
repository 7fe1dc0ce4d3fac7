/*
 * Drives the dispatcher with hand-built invocations and compares the exact text of every answer:
 * name lookup, argument decoding, shared state, result forms, and when the answer is sent. Inline
 * commands answer during the call. Task commands are pushed to a manual queue, so nothing in them
 * happens until a test runs or clears that queue, which makes the order of answers predictable.
 * Each responder writes into a collector that counts, so a lost or doubled answer fails the test
 * too.
 */
#include "commands/dispatcher.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/fake_shell.h"

namespace kestrova {
namespace {

using nlohmann::json;

// Collects the answers a responder delivers.
struct Answers {
    std::mutex mutex;
    std::condition_variable changed;
    // Some tests read this directly without the lock. They do so only where the queued tasks run
    // on the test's own thread.
    std::vector<std::pair<bool, std::string>> received;

    // The callback holds a pointer to this object, so the collector has to outlive every responder
    // made here.
    Responder responder() {
        return Responder([this](bool ok, std::string body) {
            std::lock_guard lock(mutex);
            received.emplace_back(ok, std::move(body));
            changed.notify_all();
        });
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return received.size();
    }
    // Fails unless exactly one answer has come, which catches double answers as well as missing
    // ones. With none it returns an empty pair, so the caller can go on to its own comparison.
    std::pair<bool, std::string> only() {
        std::lock_guard lock(mutex);
        EXPECT_EQ(received.size(), 1u);
        return received.empty() ? std::pair<bool, std::string>{} : received.front();
    }
    // Needed only when a body runs on a real thread. Returns false if fewer than n answers have
    // come within ten seconds.
    bool wait_for(size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10),
                                [&] { return received.size() >= n; });
    }
};

// Tasks wait in a queue until the test runs them.
struct ManualTasks {
    std::deque<std::function<void()>> queue;
    // The returned function points at this queue, so the queue must outlive the dispatcher that
    // holds the function.
    Dispatcher::SpawnTask spawner() {
        return [this](std::function<void()> task) { queue.push_back(std::move(task)); };
    }
    void run_all() {
        while (!queue.empty()) {
            // The task is moved out and popped before it runs, so a task may push further ones
            // without disturbing the entry in use. The loop picks those up as well.
            auto task = std::move(queue.front());
            queue.pop_front();
            task();
        }
    }
};

// Plain text errors travel as JSON strings, so the expected text needs the outer quotes and inner
// escapes: a "b" becomes "a \"b\"".
std::string text_json(const std::string& text) {
    return json(text).dump();
}

class DispatcherTest : public ::testing::Test {
  protected:
    // Members are built in declaration order, so app and tasks must stay declared above commands,
    // which takes both of them.
    DispatcherTest() : commands(app, tasks.spawner()) {}

    // Sends every answer to the shared collector. A test that makes several calls and wants to
    // check each one alone uses a collector of its own.
    bool call(const std::string& name, Payload payload) {
        return commands.invoke(Invocation{name, "main", std::move(payload)}, answers.responder());
    }

    App app;
    ManualTasks tasks;
    Dispatcher commands;
    Answers answers;
    std::vector<std::string> ran;
};

TEST_F(DispatcherTest, NamesMatchExactlyAndUnknownOnesRunNothing) {
    commands.add_inline("set_locale", [this](App&) { ran.push_back("set_locale"); });
    // Wrong case, a trailing space, a leading space, a missing last letter and an empty name:
    // neither trimming nor case folding nor prefix matching may find the command.
    for (const std::string name : {"Set_Locale", "set_locale ", " set_locale", "set_local", ""}) {
        Answers unknown;
        EXPECT_FALSE(
            commands.invoke(Invocation{name, "main", json::object()}, unknown.responder()));
        EXPECT_EQ(unknown.only(),
                  std::make_pair(false, text_json("Command " + name + " not found")));
    }
    EXPECT_TRUE(ran.empty());
    // The exact name still works after the misses, which shows that the empty list above came from
    // the lookup and not from a broken body.
    EXPECT_TRUE(call("set_locale", json::object()));
    EXPECT_EQ(ran, std::vector<std::string>{"set_locale"});
}

TEST_F(DispatcherTest, RegisteringANameTwiceIsRefused) {
    commands.add_inline("x_command", [](App&) {});
    // The second registration throws instead of replacing the first, so a clash shows up while
    // commands are being added and not during a call.
    EXPECT_THROW(commands.add_inline("x_command", [](App&) {}), std::logic_error);
}

// Each argument kind against the ways a page can get it wrong.
TEST_F(DispatcherTest, DecodingMatrixGivesTheExactTexts) {
    // These bodies hand their argument straight back, so a successful answer shows the decoded
    // value and a failed one can only come from decoding.
    commands.add_inline(
        "text_cmd", [](App&, std::string v) { return v; }, arg<std::string>("id"));
    commands.add_inline(
        "flag_cmd", [](App&, bool v) { return v; }, arg<bool>("favorite"));
    commands.add_inline(
        "list_cmd", [](App&, std::vector<std::string> v) { return v; },
        arg<std::vector<std::string>>("ids"));
    commands.add_inline(
        "maybe_text_cmd", [](App&, std::optional<std::string> v) { return v; },
        arg<std::optional<std::string>>("email"));
    commands.add_inline(
        "count_cmd", [](App&, std::optional<uint64_t> v) { return v; },
        arg<std::optional<uint64_t>>("limit"));

    // Stands for a call whose body is bytes and not JSON. Keyed arguments have to reject it with
    // their own text, even the optional ones.
    const RawBody raw{{1, 2, 3}, {{"x-width", "1"}}};
    struct Case {
        std::string command;
        Payload payload;
        bool ok;
        std::string answer;
    };
    // Four rows share this text. A payload that is an array or a bare string has no keys and
    // counts as one with the key absent, and "ID" does not match "id".
    const std::string missing = "command text_cmd missing required key id";
    // Rows are grouped by argument kind. In a list the failing element is what gets reported, so
    // ["a", 2] complains about integer 2 and expects a string. For the count, -1 is an invalid
    // value because it is an integer out of range, while 1e2 is an invalid type: it parses as the
    // floating number 100.0 even though it is whole. The largest accepted count is
    // 18446744073709551615, the top of uint64_t.
    const Case cases[] = {
        // text
        {"text_cmd", json{{"id", "a1"}}, true, R"("a1")"},
        {"text_cmd", json::object(), false, text_json(missing)},
        {"text_cmd", json{{"id", nullptr}}, false,
         text_json(
             "invalid args `id` for command `text_cmd`: invalid type: null, expected a string")},
        {"text_cmd", json{{"id", 42}}, false,
         text_json("invalid args `id` for command `text_cmd`: invalid type: integer `42`, "
                   "expected a string")},
        {"text_cmd", raw, false,
         text_json("command text_cmd expected a value for key id but the IPC call used a bytes "
                   "payload")},
        {"text_cmd", json::array({"a1"}), false, text_json(missing)},
        {"text_cmd", json("a1"), false, text_json(missing)},
        {"text_cmd", json{{"ID", "a1"}, {"other", 1}}, false, text_json(missing)},
        // flag
        {"flag_cmd", json{{"favorite", true}}, true, "true"},
        {"flag_cmd", json::object(), false,
         text_json("command flag_cmd missing required key favorite")},
        {"flag_cmd", json{{"favorite", nullptr}}, false,
         text_json("invalid args `favorite` for command `flag_cmd`: invalid type: null, expected a "
                   "boolean")},
        {"flag_cmd", json{{"favorite", "true"}}, false,
         text_json("invalid args `favorite` for command `flag_cmd`: invalid type: string \"true\", "
                   "expected a boolean")},
        {"flag_cmd", raw, false,
         text_json("command flag_cmd expected a value for key favorite but the IPC call used a "
                   "bytes payload")},
        // text list
        {"list_cmd", json{{"ids", {"a", "b"}}}, true, R"(["a","b"])"},
        {"list_cmd", json{{"ids", json::array()}}, true, "[]"},
        {"list_cmd", json::object(), false, text_json("command list_cmd missing required key ids")},
        {"list_cmd", json{{"ids", "a"}}, false,
         text_json("invalid args `ids` for command `list_cmd`: invalid type: string \"a\", "
                   "expected a sequence")},
        {"list_cmd", json{{"ids", {"a", 2}}}, false,
         text_json("invalid args `ids` for command `list_cmd`: invalid type: integer `2`, "
                   "expected a string")},
        {"list_cmd", json{{"ids", nullptr}}, false,
         text_json("invalid args `ids` for command `list_cmd`: invalid type: null, expected a "
                   "sequence")},
        // optional text: absent and null are none
        {"maybe_text_cmd", json::object(), true, "null"},
        {"maybe_text_cmd", json{{"email", nullptr}}, true, "null"},
        {"maybe_text_cmd", json(7), true, "null"},
        {"maybe_text_cmd", json{{"email", "a@b.c"}}, true, R"("a@b.c")"},
        {"maybe_text_cmd", json{{"email", 42}}, false,
         text_json("invalid args `email` for command `maybe_text_cmd`: invalid type: integer "
                   "`42`, expected a string")},
        {"maybe_text_cmd", raw, false,
         text_json("command maybe_text_cmd expected a value for key email but the IPC call used "
                   "a bytes payload")},
        // optional count
        {"count_cmd", json::object(), true, "null"},
        {"count_cmd", json{{"limit", nullptr}}, true, "null"},
        {"count_cmd", json{{"limit", 0}}, true, "0"},
        {"count_cmd", json::parse(R"({"limit":18446744073709551615})"), true,
         "18446744073709551615"},
        {"count_cmd", json{{"limit", -1}}, false,
         text_json("invalid args `limit` for command `count_cmd`: invalid value: integer `-1`, "
                   "expected u64")},
        {"count_cmd", json::parse(R"({"limit":2.5})"), false,
         text_json("invalid args `limit` for command `count_cmd`: invalid type: floating point "
                   "`2.5`, expected u64")},
        {"count_cmd", json::parse(R"({"limit":1e2})"), false,
         text_json("invalid args `limit` for command `count_cmd`: invalid type: floating point "
                   "`100.0`, expected u64")},
        {"count_cmd", json{{"limit", "3"}}, false,
         text_json("invalid args `limit` for command `count_cmd`: invalid type: string \"3\", "
                   "expected u64")},
    };
    for (const auto& c : cases) {
        Answers got;
        // A known command counts as handled even when its arguments are refused, so this is true
        // for the failing rows too.
        EXPECT_TRUE(commands.invoke(Invocation{c.command, "main", c.payload}, got.responder()));
        const auto [ok, body] = got.only();
        EXPECT_EQ(ok, c.ok) << c.command << " " << body;
        EXPECT_EQ(body, c.answer) << c.command;
    }
}

TEST_F(DispatcherTest, FirstFailingArgumentInOrderIsAnsweredAndTheBodyNeverRuns) {
    commands.add_inline(
        "confirm_cmd",
        [this](App&, std::string, std::vector<std::string>, std::string) { ran.push_back("body"); },
        arg<std::string>("monitorId"), arg<std::vector<std::string>>("logicalRect"),
        arg<std::string>("source"));
    // All three arguments are bad here: monitorId and source are absent and logicalRect is a
    // number. Only the first in registration order is named, so the order of the arg entries
    // decides what the page sees.
    EXPECT_TRUE(call("confirm_cmd", json{{"logicalRect", 5}}));
    EXPECT_EQ(answers.only().second,
              text_json("command confirm_cmd missing required key monitorId"));
    EXPECT_TRUE(ran.empty());
}

TEST_F(DispatcherTest, CustomReadersNameTheirKeyInTheInvalidArgsText) {
    // The plus sign turns the captureless lambda into a plain function pointer.
    static const auto locale_reader = +[](const json& value) -> Result<std::string, std::string> {
        if (value == "ru" || value == "en") {
            return value.get<std::string>();
        }
        // The reader returns only the reason. The key and command name are put in front by the
        // dispatcher, as the expected text below shows.
        return unexpected(std::string("unknown variant"));
    };
    commands.add_inline(
        "set_locale", [](App&, std::string locale) { return locale; },
        arg<std::string>("locale", locale_reader));
    EXPECT_TRUE(call("set_locale", json{{"locale", "de"}}));
    EXPECT_EQ(answers.only().second,
              text_json("invalid args `locale` for command `set_locale`: unknown variant"));
}

TEST_F(DispatcherTest, CommandsWithoutArgumentsIgnoreWhateverPayloadComes) {
    int runs = 0;
    commands.add_inline("stop_cmd", [&](App&) { ++runs; });
    // An object, a bare number and raw bytes. With no argument to decode, nothing looks at the
    // payload, so even bytes are accepted.
    for (const Payload& payload :
         {Payload(json{{"junk", 1}}), Payload(json(3)), Payload(RawBody{{9}, {}})}) {
        Answers got;
        commands.invoke(Invocation{"stop_cmd", "main", payload}, got.responder());
        EXPECT_EQ(got.only(), std::make_pair(true, std::string("null")));
    }
    EXPECT_EQ(runs, 3);
}

TEST_F(DispatcherTest, SharedStatesComeFromTheAppOrAnswerThatTheyAreNotManaged) {
    commands.add_inline(
        "shell_cmd", [](App&, Shell& shell) { return shell.window_exists("main"); },
        state("state", &App::shell));
    // No shell has been set on the app yet, so the member pointer leads to null and the body,
    // which would use the reference, must not run.
    call("shell_cmd", json::object());
    EXPECT_EQ(answers.only().second,
              text_json("state not managed for field `state` on command `shell_cmd`. You must "
                        "call `.manage()` before using this command"));

    test::FakeShell shell;
    shell.add_window(WindowOptions{.label = "main"});
    // Set after the command was registered, and still seen by the next call: the state is looked
    // up on each call and not captured at registration.
    app.shell = &shell;
    Answers later;
    // State arguments do not read the payload, so a raw body does no harm here.
    commands.invoke(Invocation{"shell_cmd", "main", RawBody{}}, later.responder());
    EXPECT_EQ(later.only(), std::make_pair(true, std::string("true")));
}

TEST_F(DispatcherTest, BodiesAnswerInTheThreeForms) {
    // ordered_json keeps insertion order, so "b" must stay before "a" in the answer. Plain json
    // would sort them.
    commands.add_inline("value_cmd", [](App&) -> Result<nlohmann::ordered_json, AppError> {
        return nlohmann::ordered_json{{"b", 1}, {"a", 2}};
    });
    commands.add_inline("error_cmd", [](App&) -> Result<void, AppError> {
        return unexpected(
            app_error_message(ErrorCode::NotInIndex, "capture x is not in the index"));
    });
    commands.add_inline("path_error_cmd", [](App&) -> Result<std::string, AppError> {
        return unexpected(app_error_with_path(ErrorCode::Reveal, "/tmp/a.png", "no opener"));
    });
    commands.add_inline("text_cmd", [](App&) -> Result<void, std::string> {
        return unexpected(std::string("no active region capture"));
    });
    commands.add_inline("none_cmd",
                        [](App&) -> std::optional<std::string> { return std::nullopt; });
    // A success carries the value as JSON and an empty optional becomes null. An AppError becomes
    // an object, with "path" between code and detail when there is one, and a string error becomes
    // a bare JSON string.
    const std::pair<std::string, std::pair<bool, std::string>> cases[] = {
        {"value_cmd", {true, R"({"b":1,"a":2})"}},
        {"error_cmd",
         {false, R"({"code":"not-in-index","detail":"capture x is not in the index"})"}},
        {"path_error_cmd",
         {false, R"({"code":"reveal","path":"/tmp/a.png","detail":"no opener"})"}},
        {"text_cmd", {false, R"("no active region capture")"}},
        {"none_cmd", {true, "null"}},
    };
    for (const auto& [name, expected] : cases) {
        Answers got;
        commands.invoke(Invocation{name, "main", json::object()}, got.responder());
        EXPECT_EQ(got.only(), expected) << name;
    }
}

TEST_F(DispatcherTest, AThrowingBodyIsAnsweredAsUnknown) {
    // The exception text becomes the detail unchanged. There is no task number as with blocking
    // jobs, because the body runs inside the call.
    commands.add_inline("throw_cmd", [](App&) -> int { throw std::runtime_error("broken"); });
    EXPECT_TRUE(call("throw_cmd", json::object()));
    EXPECT_EQ(answers.only(),
              std::make_pair(false, std::string(R"({"code":"unknown","detail":"broken"})")));
}

TEST_F(DispatcherTest, InlineCommandsAnswerBeforeInvokeReturns) {
    commands.add_inline("inline_cmd", [](App&) { return 1; });
    call("inline_cmd", json::object());
    EXPECT_EQ(answers.count(), 1u);
    // The empty queue shows that the answer did not pass through the task spawner at all.
    EXPECT_TRUE(tasks.queue.empty());
}

TEST_F(DispatcherTest, TaskCommandsDecodeInTheTaskAndAnswerOnce) {
    commands.add_task(
        "upload_cmd",
        [this](App&, std::string id) {
            ran.push_back(id);
            return id;
        },
        arg<std::string>("id"));
    commands.add_inline("status_cmd", [](App&) { return 7; });

    EXPECT_TRUE(call("upload_cmd", json{{"id", 5}}));  // a bad argument is still handled
    EXPECT_TRUE(call("upload_cmd", json{{"id", "a"}}));
    // Even the bad argument has no answer yet, since decoding is part of the queued task and not
    // of the call.
    EXPECT_EQ(answers.count(), 0u);
    EXPECT_TRUE(call("status_cmd", json::object()));  // a later inline call is answered first
    ASSERT_EQ(answers.count(), 1u);
    EXPECT_EQ(answers.received[0].second, "7");

    // The queue runs first in, first out, so the two uploads are answered in the order they were
    // made, after the inline status answer.
    tasks.run_all();
    ASSERT_EQ(answers.count(), 3u);
    EXPECT_EQ(answers.received[1].second,
              text_json("invalid args `id` for command `upload_cmd`: invalid type: integer `5`, "
                        "expected a string"));
    EXPECT_EQ(answers.received[2], std::make_pair(true, std::string(R"("a")")));
    // Only the second upload reached the body. The one with the integer id stopped at decoding.
    EXPECT_EQ(ran, std::vector<std::string>{"a"});
}

TEST_F(DispatcherTest, ATaskDroppedByTheRuntimeStillAnswersOnce) {
    commands.add_task("dropped_cmd", [](App&) {});
    call("dropped_cmd", json::object());
    // Clearing destroys the queued function without running it, so the single failed answer can
    // only come from that destruction. A page waiting for a reply is not left hanging.
    tasks.queue.clear();
    ASSERT_EQ(answers.count(), 1u);
    EXPECT_FALSE(answers.received[0].first);
}

TEST_F(DispatcherTest, TasksRunOnAnotherThread) {
    std::vector<std::thread> threads;
    // Every task gets a thread of its own. They are kept in the vector because each must be joined
    // before it is destroyed, or the program terminates.
    Dispatcher threaded(app, [&](std::function<void()> task) { threads.emplace_back(task); });
    std::thread::id body_thread;
    threaded.add_task("where_cmd", [&](App&) { body_thread = std::this_thread::get_id(); });
    EXPECT_TRUE(
        threaded.invoke(Invocation{"where_cmd", "main", json::object()}, answers.responder()));
    ASSERT_TRUE(answers.wait_for(1));
    // Joining also makes it valid to read body_thread, which the other thread wrote without a
    // lock.
    for (auto& thread : threads)
        thread.join();
    EXPECT_NE(body_thread, std::this_thread::get_id());
    EXPECT_EQ(answers.only(), std::make_pair(true, std::string("null")));
}

TEST_F(DispatcherTest, AnsweringLaterDecodesAtOnceAndHandsTheResponderOver) {
    // Starts out empty because a responder exists only once a call has been decoded. The body
    // moves it here and returns without answering.
    std::optional<Responder> kept;
    commands.add_inline_answering_later(
        "confirm_cmd",
        [&](App&, Responder responder, std::string source) {
            ran.push_back(source);
            kept.emplace(std::move(responder));
        },
        arg<std::string>("source"));

    // The argument is decoded during the call, so a missing key is answered immediately and the
    // body never takes the responder.
    EXPECT_TRUE(call("confirm_cmd", json::object()));
    EXPECT_EQ(answers.only().second, text_json("command confirm_cmd missing required key source"));

    Answers later;
    commands.invoke(Invocation{"confirm_cmd", "main", json{{"source", "enter"}}},
                    later.responder());
    EXPECT_EQ(later.count(), 0u);
    // The answer is sent from another thread, long after the invoke has returned. The join
    // guarantees it has arrived before it is checked.
    std::thread([&] { Answer::null().send(*kept); }).join();
    EXPECT_EQ(later.only(), std::make_pair(true, std::string("null")));
    EXPECT_EQ(ran, std::vector<std::string>{"enter"});
}

TEST_F(DispatcherTest, RawBodyReachesTheBodyWhole) {
    // call_payload passes the whole payload through undecoded, so the body itself has to tell
    // bytes from JSON.
    commands.add_task(
        "save_png_cmd",
        [](App&, Payload payload) -> Result<std::string, AppError> {
            const auto* raw = std::get_if<RawBody>(&payload);
            if (!raw) {
                return unexpected(app_error_unknown("expected a binary body"));
            }
            // The answer joins the header value and the byte count, so "c-edited:4" shows that
            // both the headers and all four bytes survived the wait in the queue.
            return raw->headers.at("x-capture-id") + ":" + std::to_string(raw->bytes.size());
        },
        call_payload);
    call("save_png_cmd", RawBody{{1, 2, 3, 4}, {{"x-capture-id", "c-edited"}}});
    tasks.run_all();
    EXPECT_EQ(answers.only(), std::make_pair(true, std::string(R"("c-edited:4")")));
}

}  // namespace
}  // namespace kestrova
