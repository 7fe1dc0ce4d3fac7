// How the real program ends when it is not quit from the tray: the signals of a logout, `kill`
// and Ctrl+C run the orderly exit, a second one while that exit waits ends it at once, and the
// loss of its X display ends it with an error line and a catalog still whole.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../capture/xclip.h"
#include "../services/child_process.h"
#include "clipboard_manager.h"
#include "page_inspector.h"
#include "png/png.h"
#include "program_on_screen.h"
#include "support/cloud_test_server.h"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::wait_until;

class ProgramExit : public test::ProgramOnScreen {
  protected:
    explicit ProgramExit(const std::string& screen = "1280x720x24") : ProgramOnScreen(screen) {}

    // The program's temp folder, where nothing of a run may stay behind.
    fs::path temp_folder() const { return program.home / "tmp"; }
    std::vector<std::string> environment(std::vector<std::string> extra = {}) const {
        extra.push_back("TMPDIR=" + temp_folder().string());
        return extra;
    }

    // Starts the program and waits until its setup has shown "main" (`runs` times so far).
    void start(test::ChildProcess& child, size_t runs) {
        ASSERT_TRUE(child.started());
        ASSERT_TRUE(wait_until([&] {
            return times_logged("INFO Showing and focusing main window\n") == runs;
        })) << log_text();
    }

    void SetUp() override {
        ProgramOnScreen::SetUp();
        fs::create_directories(temp_folder());
    }
};

TEST_F(ProgramExit, EachSessionSignalRunsTheOrderlyExitAndEndsWithZero) {
    write_settings(test::kSaveLocallySettings);
    const std::pair<int, std::string> signals[] = {
        {SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
    size_t runs = 0;
    for (const auto& [signal, name] : signals) {
        SCOPED_TRACE(name);
        test::ChildProcess child(command(environment()));
        ASSERT_NO_FATAL_FAILURE(start(child, ++runs));
        child.send_signal(signal);
        const auto code = child.wait(30s);
        ASSERT_TRUE(code.has_value()) << "still running\n" << log_text();
        EXPECT_EQ(*code, 0) << log_text();
        EXPECT_EQ(times_logged("INFO Exiting Kestrova\n"), runs);
        EXPECT_TRUE(files_in(temp_folder()).empty()) << "left in the temp folder";
    }
    EXPECT_EQ(files_in(program.home / "cache" / "com.kestrova.app" / "tray"),
              std::vector<fs::path>{program.home / "cache" / "com.kestrova.app" / "tray" /
                                    "kestrova-tray.png"});
}

class ProgramExitUnderAClipboardManager : public ProgramExit {
  protected:
    ProgramExitUnderAClipboardManager() : ProgramExit("320x200x24") {}
};

TEST_F(ProgramExitUnderAClipboardManager, TheCopiedPictureOutlivesTheProgram) {
    write_settings(R"({"afterCaptureAction": "copy-image-to-clipboard",
                       "selectionConfirmationMode": "immediate", "locale": "en"})");
    test::ClipboardManagerStandIn manager(server.display_name());
    ASSERT_TRUE(manager.running());
    test::ChildProcess child(command(environment()));
    ASSERT_NO_FATAL_FAILURE(start(child, 1));
    ASSERT_TRUE(wait_for_log("INFO [catalog] ")) << log_text();
    ASSERT_TRUE(xdotool("key ctrl+Print"));
    ASSERT_TRUE(wait_for_log("[screen-capture] copied to clipboard")) << log_text();

    child.send_signal(SIGTERM);
    const auto code = child.wait(30s);
    ASSERT_TRUE(code.has_value()) << log_text();
    EXPECT_EQ(*code, 0);
    ASSERT_GT(manager.saved_bytes(), 0u) << "the program did not hand its clipboard over";
    const std::string png = test::xclip_output(server.display_name(), "image/png");
    const auto picture =
        decode_png(std::span(reinterpret_cast<const uint8_t*>(png.data()), png.size()), 1 << 24);
    ASSERT_TRUE(picture.has_value())
        << picture.error() << ": " << png.size() << " of " << manager.saved_bytes() << " bytes";
    EXPECT_EQ(picture->width, 320u);
    EXPECT_EQ(picture->height, 200u);
}

TEST_F(ProgramExit, ASecondSignalWhileTheExitWaitsForWorkEndsItAtOnce) {
    write_settings(test::kSaveLocallySettings);
    test::CloudTestServer cloud;
    auto held = test::answer_with(200, "{}");
    held.hold = true;
    cloud.answer(test::CloudRoute::ForgotPassword, held);
    test::PageInspector page;
    test::ChildProcess child(
        command(environment({page.environment(), "KESTROVA_API_URL=" + cloud.base_url()})));
    ASSERT_NO_FATAL_FAILURE(start(child, 1));
    ASSERT_TRUE(page.connect()) << log_text();
    // A request the service does not answer holds its task: the exit waits for it.
    const auto asking = page.start("account_forgot_password_command", R"({"email":"a@b"})");
    ASSERT_FALSE(asking.promise.empty());
    ASSERT_TRUE(cloud.wait_for(test::CloudRoute::ForgotPassword, 1)) << log_text();

    child.send_signal(SIGTERM);
    ASSERT_TRUE(wait_until([&] { return logged("INFO Exiting Kestrova\n"); })) << log_text();
    EXPECT_FALSE(child.wait(1s).has_value()) << "the exit did not wait for the request";

    const auto second = std::chrono::steady_clock::now();
    child.send_signal(SIGTERM);
    const auto code = child.wait(30s);
    ASSERT_TRUE(code.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - second, 2s) << "the second signal was not heard";
    EXPECT_EQ(*code, 128 + SIGTERM);
    EXPECT_TRUE(logged("INFO Ending Kestrova at once on a second signal\n"));
    EXPECT_EQ(times_logged("INFO Exiting Kestrova\n"), 1u);
    cloud.release();
}

// Quitting while the folder picker is open closes the dialog and ends at once, with the
// orderly exit's code, instead of waiting out the exit's grace period with the dialog on screen.
TEST_F(ProgramExit, QuittingWithTheFolderPickerOpenClosesItAndEndsAtOnce) {
    write_settings(test::kSaveLocallySettings);
    test::PageInspector page;
    test::ChildProcess child(command(environment({page.environment()})));
    ASSERT_NO_FATAL_FAILURE(start(child, 1));
    ASSERT_TRUE(page.connect()) << log_text();
    const auto picking = page.start("pick_save_directory_command");
    ASSERT_FALSE(picking.promise.empty());
    // The dialog opens on the main thread; the exit's closing of it is handed there after it.
    std::this_thread::sleep_for(1s);

    const auto quit = std::chrono::steady_clock::now();
    child.send_signal(SIGTERM);
    const auto code = child.wait(30s);
    ASSERT_TRUE(code.has_value()) << log_text();
    EXPECT_EQ(*code, 0) << log_text();
    EXPECT_LT(std::chrono::steady_clock::now() - quit, 3s) << "the exit waited for the dialog";
}

TEST_F(ProgramExit, LosingTheDisplayEndsItWithOneErrorLineAndTheCatalogWhole) {
    write_settings(test::kSaveLocallySettings);
    // A capture the catalog does not know yet: the start-up reconciliation writes the catalog.
    const CapturedFrame frame{std::vector<uint8_t>(8 * 8 * 4, 0xff), 8, 8};
    const auto png = encode_png(frame, CompressionChoice::Default);
    ASSERT_TRUE(png.has_value());
    const fs::path day = program.data_folder() / "captures" / "2025-01-02";
    fs::create_directories(day);
    test::write_file(day / "capture-20250102-030405-006.png",
                     std::string(png->begin(), png->end()));

    test::ChildProcess child(command(environment()));
    ASSERT_NO_FATAL_FAILURE(start(child, 1));
    const fs::path catalog = program.data_folder() / "captures.json";
    ASSERT_TRUE(wait_until([&] { return logged("[catalog] 1 captures indexed"); })) << log_text();

    // The test's own connection goes first, or Xlib would end the test with the server.
    XCloseDisplay(display);
    display = nullptr;
    server.kill_now();
    const auto code = child.wait(30s);
    ASSERT_TRUE(code.has_value()) << "still running without a display\n" << log_text();
    EXPECT_NE(*code, 0);
    EXPECT_LT(*code, 128) << "ended by a signal rather than its own exit";
    EXPECT_EQ(times_logged("ERROR Lost the connection to the X display: "), 1u) << log_text();

    const auto records = nlohmann::json::parse(test::read_file(catalog), nullptr, false);
    ASSERT_FALSE(records.is_discarded()) << test::read_file(catalog);
    ASSERT_TRUE(records.is_array());
    EXPECT_EQ(records.size(), 1u);
}

}  // namespace
}  // namespace kestrova
