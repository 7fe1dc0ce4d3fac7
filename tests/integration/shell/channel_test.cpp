// The page channel in real web views: calls with JSON and raw bodies, answers given at once or
// later from another thread, events, and the refusals.

#include <atomic>
#include <thread>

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
