#include "commands/cloud_commands.h"

#include <gtest/gtest.h>

#include "cloud/account_token.h"
#include "commands/command_list.h"
#include "commands/dispatcher.h"
#include "unit/cloud/cloud_fixture.h"

namespace kestrova {
namespace {

using test::CloudTest;
using test::write_file;

class CloudCommands : public CloudTest {
  protected:
    CloudCommands() : commands(app, [](std::function<void()> task) { task(); }) {
        register_all_commands(commands);
    }
    // The answer of one call: ok and its JSON text.
    std::pair<bool, std::string> call(const std::string& name, Payload payload) {
        std::pair<bool, std::string> answer;
        commands.invoke(Invocation{name, "main", std::move(payload)},
                        Responder([&](bool ok, std::string body) {
                            answer = {ok, body};
                        }));
        return answer;
    }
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

}  // namespace
}  // namespace kestrova
