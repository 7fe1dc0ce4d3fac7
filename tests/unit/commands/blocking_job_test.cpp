/*
 * Runs jobs through the blocking-job helpers on a real task runtime and checks what the caller
 * gets back when a job returns, throws or is dropped at shutdown. Most tests call the helper
 * directly from the test thread and inspect the result. The last one goes through a dispatcher
 * instead, so its answer has to be waited for before it can be compared.
 */
#include "commands/blocking_job.h"

#include <condition_variable>
#include <mutex>
#include <regex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "commands/dispatcher.h"

namespace kestrova {
namespace {

using nlohmann::json;

// The answer may be delivered from another thread, so the list is touched only under the mutex.
// The responder keeps a pointer to this object, which must therefore stay alive until the answer
// has arrived.
struct Waiter {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<bool, std::string>> answers;

    Responder responder() {
        return Responder([this](bool ok, std::string body) {
            std::lock_guard lock(mutex);
            answers.emplace_back(ok, std::move(body));
            changed.notify_all();
        });
    }
    std::pair<bool, std::string> next() {
        std::unique_lock lock(mutex);
        // The predicate covers an answer that came before the wait began. After twenty seconds
        // without one the expectation fails, and an empty pair is returned because front() on an
        // empty vector is undefined.
        EXPECT_TRUE(
            changed.wait_for(lock, std::chrono::seconds(20), [&] { return !answers.empty(); }));
        return answers.empty() ? std::pair<bool, std::string>{} : answers.front();
    }
};

class BlockingJobs : public ::testing::Test {
  protected:
    // The helper finds the runtime through app.tasks. The runtime is declared before the app, so
    // it is destroyed after it and the pointer never outlives its target.
    BlockingJobs() { app.tasks = &runtime; }

    TaskRuntime runtime;
    App app;
};

TEST_F(BlockingJobs, GiveBackWhatTheJobReturned) {
    auto value = run_blocking_job(app, []() -> Result<int, AppError> { return 41 + 1; });
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, 42);
    auto error = run_blocking_job(app, []() -> Result<void, AppError> {
        return unexpected(app_error_message(ErrorCode::Network, "offline"));
    });
    ASSERT_FALSE(error.has_value());
    EXPECT_EQ(error.error(), app_error_message(ErrorCode::Network, "offline"));
}

TEST_F(BlockingJobs, AJobThatThrowsIsAnUnknownErrorWithTheRuntimesText) {
    auto with_message =
        run_blocking_job(app, []() -> Result<int, AppError> { throw std::runtime_error("boom"); });
    ASSERT_FALSE(with_message.has_value());
    const auto json_form = serialize_app_error(with_message.error());
    EXPECT_EQ(json_form.size(), 2u);
    EXPECT_EQ(json_form["code"], "unknown");
    // The task number differs from run to run, so the text is matched by pattern instead of
    // compared whole.
    EXPECT_TRUE(std::regex_match(with_message.error().detail,
                                 std::regex(R"(task [0-9]+ panicked with message "boom")")))
        << with_message.error().detail;

    // An int is no std::exception and carries no text, so the detail ends after "panicked" with no
    // message part.
    auto without_message = run_blocking_job(app, []() -> Result<int, AppError> { throw 7; });
    ASSERT_FALSE(without_message.has_value());
    EXPECT_TRUE(
        std::regex_match(without_message.error().detail, std::regex(R"(task [0-9]+ panicked)")));
}

TEST_F(BlockingJobs, AJobDroppedAtShutDownIsCancelled) {
    // Shutting down first means the job never gets to run. The code is still Unknown, and only the
    // word "cancelled" tells this apart from a throw.
    runtime.shut_down();
    auto dropped = run_blocking_job(app, []() -> Result<int, AppError> { return 1; });
    ASSERT_FALSE(dropped.has_value());
    EXPECT_EQ(dropped.error().code, ErrorCode::Unknown);
    EXPECT_TRUE(
        std::regex_match(dropped.error().detail, std::regex(R"(task [0-9]+ was cancelled)")));
}

TEST_F(BlockingJobs, TheRecorderRuleAnswersNoneForAFailedJob) {
    EXPECT_EQ(
        run_blocking_job_or_none(runtime, []() -> std::optional<std::string> { return "Ctrl+K"; }),
        std::optional<std::string>("Ctrl+K"));
    // The exception is swallowed and becomes nullopt, the same value a job could return itself, so
    // the caller cannot tell the two apart.
    EXPECT_EQ(
        run_blocking_job_or_none(
            runtime, []() -> std::optional<std::string> { throw std::runtime_error("hook gone"); }),
        std::nullopt);
}

// The whole road of a task command on the real runtime: decoded in the task, the job on the
// blocking pool, one answer.
TEST_F(BlockingJobs, TaskCommandsAnswerFromTheirJob) {
    Dispatcher commands(app);
    commands.add_task(
        "delete_captures_command",
        [](App& app, std::vector<std::string> ids, bool cloud_too) {
            return run_blocking_job(app, [ids, cloud_too]() -> Result<json, AppError> {
                // An empty list is the trigger for the throwing row below: it decodes without
                // error, so the failure has to come from the job and not from the arguments.
                if (ids.empty()) {
                    throw std::runtime_error("boom");
                }
                return json{{"deleted", ids}, {"cloudToo", cloud_too}};
            });
        },
        arg<std::vector<std::string>>("ids"), arg<bool>("cloudToo"));

    struct Case {
        json payload;
        bool ok;
        std::string answer_pattern;
    };
    // Patterns are regexes, hence the escaped braces and brackets. Plain json sorts its keys, so
    // "cloudToo" comes before "deleted" although the job writes them the other way round.
    const Case cases[] = {
        {{{"ids", {"a"}}, {"cloudToo", true}}, true, R"(\{"cloudToo":true,"deleted":\["a"\]\})"},
        {{{"ids", {"a"}}},
         false,
         R"("command delete_captures_command missing required key cloudToo")"},
        {{{"ids", "a"}, {"cloudToo", true}},
         false,
         R"("invalid args `ids` for command `delete_captures_command`: invalid type: string \\"a\\", expected a sequence")"},
        {{{"ids", json::array()}, {"cloudToo", false}},
         false,
         R"(\{"code":"unknown","detail":"task [0-9]+ panicked with message \\"boom\\""\})"},
    };
    for (const auto& c : cases) {
        Waiter waiter;
        // The result is true even for rows with bad arguments, since it says that the command was
        // found and not that it succeeded.
        EXPECT_TRUE(commands.invoke(Invocation{"delete_captures_command", "main", c.payload},
                                    waiter.responder()));
        const auto [ok, body] = waiter.next();
        EXPECT_EQ(ok, c.ok) << body;
        EXPECT_TRUE(std::regex_match(body, std::regex(c.answer_pattern))) << body;
    }
}

}  // namespace
}  // namespace kestrova
