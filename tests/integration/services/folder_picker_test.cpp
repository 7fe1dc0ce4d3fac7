#include "platform/folder_picker.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "child_process.h"
#include "gtk_loop.h"
#include "integration/capture/private_x_server.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

using test::ChildProcess;
using test::TempDir;

// Drives the dialog as a user would, from outside the process: waits for this process's
// window to appear, gives it the keyboard focus and presses `key`.
class DialogDriver {
  public:
    explicit DialogDriver(std::string key)
        : thread_([this, key = std::move(key)] { drive(key); }) {}
    ~DialogDriver() { thread_.join(); }

  private:
    void drive(const std::string& key) {
        ChildProcess search({"/usr/bin/xdotool", "search", "--sync", "--onlyvisible", "--pid",
                             std::to_string(::getpid())});
        const std::string window = search.read_line();
        search.wait();
        if (window.empty()) {
            return;
        }
        // The chooser fills its folder view in the background; give it a moment to settle.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ChildProcess press(
            {"/usr/bin/xdotool", "windowfocus", "--sync", window, "sleep", "0.2", "key", key});
        press.wait();
    }

    std::thread thread_;
};

class FolderPickerDialog : public ::testing::Test {
  protected:
    void SetUp() override {
        // GTK keeps a list of recent folders under the data folder.
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        ASSERT_TRUE(display.started());
        display.make_process_display();
        ASSERT_TRUE(test::init_gtk_for_tests()) << "needs an X display (the suite runs Xvfb)";
        picker = make_folder_picker(test::gtk_main_thread_post());
    }

    // Opens the dialog, presses `key` in it and returns what the picker reported.
    std::optional<std::optional<std::filesystem::path>> pick(const std::filesystem::path& start,
                                                             const std::string& key) {
        std::optional<std::optional<std::filesystem::path>> outcome;
        int calls = 0;
        {
            DialogDriver driver(key);
            picker->pick_folder(start, [&](std::optional<std::filesystem::path> chosen) {
                ++calls;
                outcome = std::move(chosen);
            });
            test::run_main_loop_until([&] { return calls > 0; });
        }
        // A second report would show up while the loop keeps running.
        test::run_main_loop_until([] { return false; }, std::chrono::milliseconds(200));
        EXPECT_LE(calls, 1);
        return outcome;
    }

    test::PrivateXServer display{"1280x800x24"};  // the keys below go to this display only
    TempDir dir;
    std::unique_ptr<FolderPicker> picker;
};

TEST_F(FolderPickerDialog, AcceptingReportsTheFolderItStartedIn) {
    const auto start = dir / "Pictures" / "Kestrova";
    std::filesystem::create_directories(start);
    const auto outcome = pick(start, "Return");
    ASSERT_TRUE(outcome.has_value()) << "the picker never reported";
    ASSERT_TRUE(outcome->has_value()) << "reported as dismissed";
    EXPECT_EQ(**outcome, start);
}

TEST_F(FolderPickerDialog, AMissingStartFolderOpensItsNearestExistingParent) {
    std::filesystem::create_directories(dir / "Pictures");
    const auto outcome = pick(dir / "Pictures" / "Kestrova" / "later", "Return");
    ASSERT_TRUE(outcome.has_value()) << "the picker never reported";
    ASSERT_TRUE(outcome->has_value()) << "reported as dismissed";
    EXPECT_EQ(**outcome, dir / "Pictures");
}

TEST_F(FolderPickerDialog, DismissingReportsNothing) {
    const auto outcome = pick(dir.path(), "Escape");
    ASSERT_TRUE(outcome.has_value()) << "the picker never reported";
    EXPECT_FALSE(outcome->has_value());
}

// An ending program closes the dialog still on screen; the pick reports nothing, once.
TEST_F(FolderPickerDialog, ClosingTheOpenDialogsReportsNothing) {
    int calls = 0;
    std::optional<std::filesystem::path> outcome = dir.path();
    picker->pick_folder(dir.path(), [&](std::optional<std::filesystem::path> chosen) {
        ++calls;
        outcome = std::move(chosen);
    });
    // Until the dialog's window is on screen.
    ChildProcess search({"/usr/bin/xdotool", "search", "--sync", "--onlyvisible", "--pid",
                         std::to_string(::getpid())});
    std::string window;
    std::atomic<bool> read = false;
    std::thread reader([&] {
        window = search.read_line();
        read = true;
    });
    test::run_main_loop_until([&] { return read.load(); });
    reader.join();
    search.wait();
    ASSERT_FALSE(window.empty()) << "the dialog never showed";
    picker->close_open_dialogs();
    test::run_main_loop_until([&] { return calls > 0; });
    test::run_main_loop_until([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(outcome.has_value());
}

TEST(NearestExistingFolder, WalksUpToAFolderThatExists) {
    TempDir dir;
    std::filesystem::create_directories(dir / "a" / "b");
    test::write_file(dir / "a" / "file.txt", "x");
    EXPECT_EQ(nearest_existing_folder(dir / "a" / "b"), dir / "a" / "b");
    EXPECT_EQ(nearest_existing_folder(dir / "a" / "missing" / "deeper"), dir / "a");
    EXPECT_EQ(nearest_existing_folder(dir / "a" / "file.txt"), dir / "a");
    EXPECT_EQ(nearest_existing_folder(dir / "a" / "x" / ".." / "b"), dir / "a" / "b");
    EXPECT_EQ(nearest_existing_folder("no-such-relative-folder"), std::nullopt);
}

}  // namespace
}  // namespace kestrova
