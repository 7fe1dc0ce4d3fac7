/*
 * Drives the account, feedback and capture cloud commands through the dispatcher, as a caller
 * would, and compares the exact JSON they answer. The fixture connects the dispatcher to a real
 * task runtime, a fake clipboard and the loopback server, and its call helper turns the
 * asynchronous answer into a return value. The tests then look at the side effects: requests
 * received, files left on disk, clipboard text and log lines. The JSON strings are compared
 * literally, so key order and spacing matter.
 */
#include "commands/cloud_commands.h"

#include <gtest/gtest.h>

#include <future>

#include "catalog/catalog.h"
#include "catalog/catalog_file.h"
#include "cloud/account_profile.h"
#include "cloud/account_token.h"
#include "commands/command_list.h"
#include "commands/dispatcher.h"
#include "fakes/fake_clipboard.h"
#include "support/capture_names.h"
#include "system/tasks.h"
#include "unit/cloud/cloud_fixture.h"

namespace kestrova {
namespace {

using test::CloudRoute;
using test::CloudTest;
using test::write_file;

// Extends the shared cloud setup with the runtime, clipboard and dispatcher that commands need.
// The App itself belongs to the base class, which is built first and destroyed last.
class CloudCommands : public CloudTest {
  protected:
    // The lambda captures this but touches runtime when a command is invoked, not while the
    // dispatcher is being built. A task the runtime refuses fails the test at once, which helps
    // because its answer would never come.
    CloudCommands()
        : commands(app, [this](std::function<void()> task) {
              EXPECT_TRUE(runtime.spawn(std::move(task)));
          }) {
        app.tasks = &runtime;
        app.clipboard = &clipboard;
        register_all_commands(commands);
    }
    // Ends the runtime while everything its tasks may use still exists. Members are destroyed in
    // reverse order, so without this call commands and clipboard would be gone before runtime.
    ~CloudCommands() override { runtime.shut_down(); }

    // The answer of one call, waited for: ok and its JSON text.
    std::pair<bool, std::string> call(const std::string& name, Payload payload) {
        // Shared between this frame and the responder, because the worker may still be inside
        // set_value when get returns here. A command must answer exactly once: a second set_value
        // throws, and with no answer the get below waits forever, since this copy keeps the
        // promise alive.
        auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
        auto answered = answer->get_future();
        commands.invoke(Invocation{name, "main", std::move(payload)},
                        Responder([answer](bool ok, std::string body) {
                            answer->set_value({ok, std::move(body)});
                        }));
        return answered.get();
    }
    CaptureRecord stored_record(const std::string& id, std::optional<CloudCopy> cloud) {
        CaptureRecord record;
        record.id = id;
        record.width = 1;
        record.height = 1;
        record.created_at = "2025-01-01T10:00:00Z";
        record.file_path = (dir / test::capture_file_name(id)).string();
        write_file(record.file_path, "png");
        record.cloud = std::move(cloud);
        return record;
    }

    TaskRuntime runtime;
    test::FakeClipboard clipboard;
    Dispatcher commands;
};

TEST_F(CloudCommands, AccountStateIgnoresItsPayloadAndSendsNothing) {
    EXPECT_EQ(call("account_state_command", nlohmann::json::object()),
              (std::pair<bool, std::string>{true, R"({"signedIn":false,"account":null})"}));
    std::filesystem::create_directories(app.folders.data);
    write_file(app.folders.data / "account.json",
               R"({"name":"Ann","email":"a@b","emailVerified":true})");
    // The token is stored in its protected form, so it goes through protect_account_token before
    // it is written. Together with account.json this gives a signed-in state without any login
    // request.
    auto blob = protect_account_token(app, "tok");
    ASSERT_TRUE(blob);
    ASSERT_TRUE(write_account_token(app, *blob));
    const std::string signed_in =
        R"({"signedIn":true,"account":{"name":"Ann","email":"a@b","emailVerified":true}})";
    // A number and a raw byte body are both accepted, because this command doesn't read its
    // arguments.
    EXPECT_EQ(call("account_state_command", nlohmann::json(7)),
              (std::pair<bool, std::string>{true, signed_in}));
    EXPECT_EQ(call("account_state_command", RawBody{{1, 2}, {}}),
              (std::pair<bool, std::string>{true, signed_in}));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(CloudCommands, DeleteCapturesKeepsTheOneWhoseUploadCouldNotBeDeleted) {
    std::filesystem::create_directories(app.folders.data);
    const auto first = stored_record("a", CloudCopy{"up-a", "https://s/a", {}, {}});
    const auto second = stored_record("b", std::nullopt);
    ASSERT_TRUE(save_catalog(app, {first, second}));
    // Only record a has an upload, so this one dropped connection hits its deletion, and b is
    // deleted without contacting the server.
    server.answer(CloudRoute::DeleteUpload, test::answer_with_fault(test::Fault::DropConnection));

    const auto [ok, body] =
        call("delete_captures_command", nlohmann::json{{"ids", {"a", "b"}}, {"cloudToo", true}});
    // A partial failure is still a successful command: the failures are listed in the body, with
    // an error for each id.
    ASSERT_TRUE(ok) << body;
    const auto answer = nlohmann::json::parse(body);
    EXPECT_EQ(answer["deleted"], nlohmann::json({"b"}));
    ASSERT_EQ(answer["failed"].size(), 1u);
    EXPECT_EQ(answer["failed"][0]["id"], "a");
    EXPECT_EQ(answer["failed"][0]["error"]["code"], "network");
    // The upload is deleted before the local file, so when that fails the capture stays whole and
    // can be deleted again later.
    EXPECT_TRUE(std::filesystem::exists(first.file_path));
    EXPECT_FALSE(std::filesystem::exists(second.file_path));

    // An empty selection succeeds with two empty lists. The explicit array() matters because empty
    // braces would not give an empty JSON array.
    EXPECT_EQ(call("delete_captures_command",
                   nlohmann::json{{"ids", nlohmann::json::array()}, {"cloudToo", false}}),
              (std::pair<bool, std::string>{true, R"({"deleted":[],"failed":[]})"}));
}

TEST_F(CloudCommands, DeleteCloudCopyOfARecordWithoutOneSendsNothing) {
    std::filesystem::create_directories(app.folders.data);
    const auto record = stored_record("a", std::nullopt);
    ASSERT_TRUE(save_catalog(app, {record}));
    const auto [ok, body] = call("delete_cloud_copy_command", nlohmann::json{{"id", "a"}});
    ASSERT_TRUE(ok) << body;
    // With nothing to delete, the command answers the stored record unchanged instead of an error.
    EXPECT_EQ(body, serialize_capture_record(record, JsonForm::Compact));
    EXPECT_TRUE(server.requests().empty());

    const auto [unknown_ok, unknown] =
        call("delete_cloud_copy_command", nlohmann::json{{"id", "x"}});
    EXPECT_FALSE(unknown_ok);
    EXPECT_EQ(nlohmann::json::parse(unknown)["code"], "not-in-index");
}

TEST_F(CloudCommands, UploadCaptureAnswersTheExistingLinkWithoutUploading) {
    std::filesystem::create_directories(app.folders.data);
    ASSERT_TRUE(save_catalog(app, {stored_record("a", CloudCopy{"up-a", "https://s/a", {}, {}})}));
    // The answer is a JSON string and so carries quotes, while the clipboard gets the bare link.
    EXPECT_EQ(call("upload_capture_command", nlohmann::json{{"id", "a"}}),
              (std::pair<bool, std::string>{true, R"("https://s/a")"}));
    EXPECT_EQ(clipboard.text(), "https://s/a");
    EXPECT_TRUE(server.requests().empty());

    // A missing argument is reported as a plain JSON string, unlike command failures, which are
    // objects with a code.
    const auto [ok, body] = call("upload_capture_command", nlohmann::json::object());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(nlohmann::json::parse(body).is_string()) << body;
}

TEST_F(CloudCommands, SignInAnswersTheLoginResultAndRefreshTheAccount) {
    // The empty password reaches the server as it is; the command makes no check of its own before
    // sending.
    EXPECT_EQ(
        call("account_login_command",
             nlohmann::json{{"email", "ann@example.com"}, {"password", ""}}),
        (std::pair<bool, std::string>{
            true, R"({"account":{"name":"Ann","email":"ann@example.com","emailVerified":false},)"
                  R"("claimedUploads":0})"}));
    EXPECT_EQ(server.requests(CloudRoute::Login)[0].body,
              R"({"email":"ann@example.com","password":""})");
    EXPECT_EQ(call("account_register_command",
                   nlohmann::json{{"name", "Ann"}, {"email", "a@b"}, {"password", "pw"}})
                  .first,
              true);
    // Refresh needs the token stored by the sign-ins above. Its result comes from the server's
    // answer, which is why the address is not the a@b just registered and emailVerified has turned
    // true.
    EXPECT_EQ(call("account_refresh_command", nlohmann::json::object()),
              (std::pair<bool, std::string>{
                  true, R"({"name":"Ann","email":"ann@example.com","emailVerified":true})"}));
    EXPECT_EQ(call("account_forgot_password_command", nlohmann::json{{"email", "a@b"}}),
              (std::pair<bool, std::string>{true, "null"}));

    // A 401 on refresh means the session has ended: the command fails with session-expired and the
    // stored token is removed, so the next start is signed out.
    server.answer(CloudRoute::Me, test::answer_with(401));
    const auto [ok, body] = call("account_refresh_command", nlohmann::json::object());
    EXPECT_FALSE(ok);
    EXPECT_EQ(body, R"({"code":"session-expired","detail":"the API answered 401"})");
    EXPECT_FALSE(std::filesystem::exists(app.folders.data / "account.token"));
}

TEST_F(CloudCommands, AccountCommandsRefuseABadKeyBeforeAnyRequest) {
    // `password` is never looked at: the first bad key names the failure.
    EXPECT_EQ(
        call("account_login_command", nlohmann::json{{"email", 42}}),
        (std::pair<bool, std::string>{
            false, R"("invalid args `email` for command `account_login_command`: invalid type: )"
                   R"(integer `42`, expected a string")"}));
    // A key that is absent gives a different message from one with the wrong type. Here name is
    // missing although the other two are valid.
    EXPECT_EQ(call("account_register_command", nlohmann::json{{"email", "a@b"}, {"password", "p"}}),
              (std::pair<bool, std::string>{
                  false, R"("command account_register_command missing required key name")"}));
    // The address is optional, but that covers an absent key or null; a number is still refused.
    EXPECT_EQ(
        call("send_feedback_command",
             nlohmann::json{{"message", "m"}, {"email", 42}, {"attachLog", false}}),
        (std::pair<bool, std::string>{
            false, R"("invalid args `email` for command `send_feedback_command`: invalid type: )"
                   R"(integer `42`, expected a string")"}));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(CloudCommands, AReportWithoutAnAddressKeyIsSentAsWithNull) {
    for (const auto& args :
         {nlohmann::json{{"message", "m"}, {"attachLog", false}},
          nlohmann::json{{"message", "m"}, {"email", nullptr}, {"attachLog", false}}}) {
        EXPECT_EQ(call("send_feedback_command", args),
                  (std::pair<bool, std::string>{true, "null"}));
    }
    const auto reports = server.requests(CloudRoute::Feedback);
    ASSERT_EQ(reports.size(), 2u);
    for (const auto& report : reports) {
        ASSERT_TRUE(report.parts);
        // One part means that no empty email field is sent in either form.
        ASSERT_EQ(report.parts->size(), 1u);
        EXPECT_EQ((*report.parts)[0].name, "message");
    }
}

TEST_F(CloudCommands, SignOutAlwaysEndsTheLocalSignInAndKeepsTheProfile) {
    struct Case {
        std::string label;
        bool reachable;
        int status;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"unreachable", false, 0, "INFO [account] signed out locally; could not reach the API: "},
        {"500", true, 500,
         "INFO [account] signed out locally; the server answered 500 Internal Server Error\n"},
        {"200", true, 200, "INFO [account] signed out\n"},
    };
    // Kept because the unreachable case overwrites the variable and the later cases need the real
    // server again.
    const std::string base = app.env["KESTROVA_API_URL"];
    const Account profile{"Ann", "a@b", true};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(save_account(app, profile, "tok-of-" + c.label));
        app.env["KESTROVA_API_URL"] =
            c.reachable ? base : "http://127.0.0.1:" + std::to_string(test::refused_port());
        // An answer scripted for the unreachable case would stay queued and be handed to the next
        // case instead.
        if (c.reachable) {
            server.answer(CloudRoute::Logout, test::answer_with(c.status));
        }
        // All cases share one log, so each compares against the count before its own sign-out. The
        // newline in the last expected line keeps it from matching the "signed out locally" lines.
        const size_t logged_before = log_count(c.line);
        EXPECT_EQ(call("account_logout_command", nlohmann::json::object()),
                  (std::pair<bool, std::string>{true, "null"}));
        EXPECT_EQ(log_count(c.line), logged_before + 1) << log_text();
        EXPECT_FALSE(std::filesystem::exists(app.folders.data / "account.token"));
        // Only the token goes. The profile stays readable, so the state is signed out with an
        // account still filled in.
        EXPECT_EQ(
            call("account_state_command", nlohmann::json::object()),
            (std::pair<bool, std::string>{
                true,
                R"({"signedIn":false,"account":{"name":"Ann","email":"a@b","emailVerified":true}})"}));
    }
    const auto sign_outs = server.requests(CloudRoute::Logout);
    // Three sign-outs but two requests, as the first case never reached this server. The bearer
    // tokens show that the token is read for the request before it is removed.
    ASSERT_EQ(sign_outs.size(), 2u);
    EXPECT_EQ(sign_outs[0].header("Authorization"), "Bearer tok-of-500");
    EXPECT_EQ(sign_outs[1].header("Authorization"), "Bearer tok-of-200");
    EXPECT_EQ(sign_outs[1].body, "");
    // No token may appear in the log, whichever way the sign-out went.
    EXPECT_EQ(log_text().find("tok-of-"), std::string::npos);
}

}  // namespace
}  // namespace kestrova
