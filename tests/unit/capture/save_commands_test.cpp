/*
 * Checks the commands that tell the save folder and let the user pick another, together with the
 * capture write that depends on the same setting. Each test stores a folder in real settings under
 * a temp home, calls the command and compares the answer, with a fake picker in place of the
 * dialog. Most call the command functions directly; the last goes through the dispatcher to check
 * the names and the JSON a page would see.
 */
#include "commands/save_commands.h"

#include <thread>

#include <gtest/gtest.h>

#include "commands/command_list.h"
#include "commands/dispatcher.h"
#include "fakes/fake_folder_picker.h"
#include "handle/app.h"
#include "save/save.h"
#include "settings/settings_file.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

class SaveCommands : public ::testing::Test {
  protected:
    SaveCommands() {
        app.folders.data = home / "data";
        app.folders.pictures = home / "Pictures";
        app.folder_picker = &picker;
    }

    // Loads the settings and changes one field, so the others keep their stored values. No folder
    // means the default one under Pictures.
    void save_directory(std::optional<std::string> folder) {
        auto settings = load_settings(app);
        ASSERT_TRUE(settings.has_value());
        settings->save_directory = std::move(folder);
        ASSERT_TRUE(save_settings(app, *settings).has_value());
    }

    test::TempDir home;
    test::FakeFolderPicker picker;
    App app;
};

TEST_F(SaveCommands, ResolvedFolderFollowsTheStoredSetting) {
    EXPECT_EQ(*resolved_save_directory_command(app), (home / "Pictures" / "Kestrova").string());
    // The spaces around the stored path must be trimmed from the answer.
    save_directory("  " + (home / "Shots").string() + "  ");
    EXPECT_EQ(*resolved_save_directory_command(app), (home / "Shots").string());
    EXPECT_FALSE(fs::exists(home / "Shots"));  // neither created nor checked

    // With no stored folder and no Pictures folder there is nothing left to fall back on, so the
    // command has to fail.
    app.folders.pictures.reset();
    save_directory(std::nullopt);
    EXPECT_EQ(resolved_save_directory_command(app).error().code, ErrorCode::PicturesFolder);
}

TEST_F(SaveCommands, PickerStartsInTheSaveFolderAndAnswersTheChoice) {
    save_directory((home / "Shots").string());
    picker.answer_with(home / "Chosen");
    EXPECT_EQ(*pick_save_directory_command(app), (home / "Chosen").string());
    // Cancelling is a success that holds no path, not an error.
    picker.answer_with(std::nullopt);
    EXPECT_EQ(*pick_save_directory_command(app), std::nullopt);
    EXPECT_EQ(picker.starts(), (std::vector<fs::path>{home / "Shots", home / "Shots"}));

    // The command stores nothing.
    EXPECT_EQ(load_settings(app)->save_directory, (home / "Shots").string());
}

TEST_F(SaveCommands, PickerWaitsForTheUserAndReportsADialogThatVanished) {
    picker.hold();
    // Starts as a success, so the failure seen below can only have come from the thread. It is
    // read only after the join.
    Result<std::optional<std::string>, AppError> answered = std::optional<std::string>();
    std::thread task([&] { answered = pick_save_directory_command(app); });
    // The dialog must be open before it is dropped; dropping too early would leave the thread
    // waiting for an answer that does not come.
    while (picker.pending() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    picker.drop_pending();
    task.join();
    ASSERT_FALSE(answered.has_value());
    EXPECT_EQ(answered.error(),
              app_error_unknown("folder picker closed unexpectedly: Broken promise"));
    EXPECT_EQ(picker.starts().front(), home / "Pictures" / "Kestrova");
}

// The same id is written twice without a restart, and each file lands in the folder stored just
// before it. A folder remembered from the first write would put both in A.
TEST_F(SaveCommands, WriteCaptureFileLoadsTheSettingsOfTheMoment) {
    const CapturedFrame frame{std::vector<uint8_t>(16, 9), 2, 2};
    save_directory((home / "A").string());
    EXPECT_EQ(*write_capture_file(app, "S", frame), (home / "A" / "S.png").string());
    save_directory((home / "B").string());
    EXPECT_EQ(*write_capture_file(app, "S", frame), (home / "B" / "S.png").string());
}

TEST_F(SaveCommands, ThePageReachesBothCommandsThroughTheDispatcher) {
    // Tasks run at once in the calling thread, so the local answer is filled before invoke
    // returns.
    Dispatcher commands(app, [](std::function<void()> task) { task(); });
    register_all_commands(commands);
    const auto call = [&](const std::string& name) {
        std::pair<bool, std::string> answer;
        EXPECT_TRUE(commands.invoke(Invocation{name, "main", nlohmann::json::object()},
                                    Responder([&](bool ok, std::string body) {
                                        answer = {ok, std::move(body)};
                                    })));
        return answer;
    };
    // The body is JSON text, so the expected path is dumped too, which adds the quotes and
    // escapes.
    EXPECT_EQ(call("resolved_save_directory_command"),
              (std::pair<bool, std::string>{
                  true, nlohmann::json((home / "Pictures" / "Kestrova").string()).dump()}));
    picker.answer_with(std::nullopt);
    EXPECT_EQ(call("pick_save_directory_command"), (std::pair<bool, std::string>{true, "null"}));
}

}  // namespace
}  // namespace kestrova
