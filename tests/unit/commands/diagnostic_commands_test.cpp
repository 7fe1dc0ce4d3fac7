#include "commands/diagnostic_commands.h"

#include <gtest/gtest.h>

#include "handle/app.h"
#include "support/temp_dir.h"
#include "system/log.h"

namespace kestrova {
namespace {

// The page's debug lines reach the log cut at 4 KiB, never inside a character, each as one line
// (a line end in one cannot forge another).
TEST(EditorDebugLines, AreCutAtFourKibibytes) {
    test::TempDir dir;
    log_init(dir.path());
    App app;
    struct Case {
        std::string message;
        std::string logged;
    };
    const std::string cyrillic = "ж";  // two bytes: a cut at 4096 would split the 2049th
    const Case cases[] = {
        {"short line", "INFO short line\n"},
        {"one\n2026-01-01 00:00:00.000 ERROR forged",
         "INFO one\\n2026-01-01 00:00:00.000 ERROR forged\n"},
        {std::string(4096, 'a'), "INFO " + std::string(4096, 'a') + "\n"},
        {std::string(32u << 20, 'b'), "INFO " + std::string(4096, 'b') + "… (" +
                                          std::to_string((32u << 20) - 4096) + " bytes cut)\n"},
        {"x" +
             [&] {
                 std::string text;
                 for (int i = 0; i < 2048; ++i)
                     text += cyrillic;
                 return text;
             }(),
         "INFO x" +
             [&] {
                 std::string text;
                 for (int i = 0; i < 2047; ++i)
                     text += cyrillic;
                 return text;
             }() +
             "… (2 bytes cut)\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        log_editor_debug_command(app, c.message);
        testing::internal::GetCapturedStdout();
    }
    log_close_for_tests();
    const std::string log = test::read_file(dir / "kestrova.log");
    for (const Case& c : cases) {
        EXPECT_NE(log.find(c.logged), std::string::npos) << c.logged.substr(0, 40);
    }
    EXPECT_LT(log.size(), 20000u);
    EXPECT_EQ(log.find("\n2026-01-01 00:00:00.000 ERROR forged"), std::string::npos);
}

}  // namespace
}  // namespace kestrova
