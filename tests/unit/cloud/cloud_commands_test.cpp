#include "commands/cloud_commands.h"

#include <gtest/gtest.h>

#include <future>

#include "catalog/catalog.h"
#include "catalog/catalog_file.h"
#include "cloud/account_token.h"
#include "commands/command_list.h"
#include "commands/dispatcher.h"
#include "fakes/fake_clipboard.h"
#include "system/tasks.h"
#include "unit/cloud/cloud_fixture.h"

namespace kestrova {
namespace {

using test::CloudRoute;
using test::CloudTest;
using test::write_file;

class CloudCommands : public CloudTest {
  protected:
    CloudCommands()
        : commands(app, [this](std::function<void()> task) {
              EXPECT_TRUE(runtime.spawn(std::move(task)));
          }) {
        app.tasks = &runtime;
        app.clipboard = &clipboard;
        register_all_commands(commands);
    }
    ~CloudCommands() override { runtime.shut_down(); }

    // The answer of one call, waited for: ok and its JSON text.
    std::pair<bool, std::string> call(const std::string& name, Payload payload) {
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
        record.file_path = (dir / (id + ".png")).string();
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
    auto blob = protect_account_token(app, "tok");
    ASSERT_TRUE(blob);
    ASSERT_TRUE(write_account_token(app, *blob));
    const std::string signed_in =
        R"({"signedIn":true,"account":{"name":"Ann","email":"a@b","emailVerified":true}})";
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
    server.answer(CloudRoute::DeleteUpload, test::answer_with_fault(test::Fault::DropConnection));

    const auto [ok, body] =
        call("delete_captures_command", nlohmann::json{{"ids", {"a", "b"}}, {"cloudToo", true}});
    ASSERT_TRUE(ok) << body;
    const auto answer = nlohmann::json::parse(body);
    EXPECT_EQ(answer["deleted"], nlohmann::json({"b"}));
    ASSERT_EQ(answer["failed"].size(), 1u);
    EXPECT_EQ(answer["failed"][0]["id"], "a");
    EXPECT_EQ(answer["failed"][0]["error"]["code"], "network");
    EXPECT_TRUE(std::filesystem::exists(first.file_path));
    EXPECT_FALSE(std::filesystem::exists(second.file_path));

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
    EXPECT_EQ(call("upload_capture_command", nlohmann::json{{"id", "a"}}),
              (std::pair<bool, std::string>{true, R"("https://s/a")"}));
    EXPECT_EQ(clipboard.text(), "https://s/a");
    EXPECT_TRUE(server.requests().empty());

    const auto [ok, body] = call("upload_capture_command", nlohmann::json::object());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(nlohmann::json::parse(body).is_string()) << body;
}

}  // namespace
}  // namespace kestrova
