#include "system/log.h"

#include <regex>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kestrova {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

class LogFile : public ::testing::Test {
protected:
    void TearDown() override { log_close_for_tests(); }
    TempDir dir;
};

TEST_F(LogFile, RotatesOnlyPastTwoMebibytes) {
    struct Case {
        size_t existing;
        bool rotated;
    };
    for (const Case c : {Case{kLogRotationBytes, false}, Case{kLogRotationBytes + 1, true}}) {
        TempDir folder;
        write_file(folder / "kestrova.old.log", "older\n");
        write_file(folder / "kestrova.log", std::string(c.existing, 'a'));
        log_init(folder.path());
        log_close_for_tests();
        const std::string old_log = read_file(folder / "kestrova.old.log");
        const std::string current = read_file(folder / "kestrova.log");
        if (c.rotated) {
            EXPECT_EQ(old_log.size(), c.existing);
            EXPECT_TRUE(current.find("INFO log file: ") != std::string::npos);
            EXPECT_LT(current.size(), 200u);
        } else {
            EXPECT_EQ(old_log, "older\n");
            EXPECT_GT(current.size(), c.existing);
        }
    }
}

TEST_F(LogFile, LinesHaveTimeLevelAndMessage) {
    log_init(dir.path());
    log_info("hello");
    log_error("bad\nthing");
    log_close_for_tests();
    const std::string text = read_file(dir / "kestrova.log");
    const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (INFO|ERROR) )");
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\.\d{3} INFO hello\n)")));
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\.\d{3} ERROR bad\nthing\n)")));
    EXPECT_TRUE(std::regex_search(text, line));
}

TEST_F(LogFile, UnopenableFolderLeavesConsoleOnly) {
    write_file(dir / "blocker", "a file where the folder should be");
    testing::internal::CaptureStderr();
    log_init(dir / "blocker" / "logs");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("[Kestrova] could not open the log file in ")) << err;
    log_info("nowhere");  // must not crash or write
}

TEST(LogTail, CutsAfterTheFirstLineFeedOfTheWindow) {
    struct Case {
        std::string old_log, current;
        size_t limit;
        std::string expected;
    };
    const Case cases[] = {
        {"a\nb\n", "c\n", 3, "c\n"},
        {"", "", 10, ""},
        {"", "abcdef", 3, "def"},
        {"", "abc\n", 2, ""},
        {"x\n", "y\n", 100, "x\ny\n"},
    };
    for (const auto& c : cases) {
        TempDir folder;
        if (!c.old_log.empty()) write_file(folder / "kestrova.old.log", c.old_log);
        if (!c.current.empty()) write_file(folder / "kestrova.log", c.current);
        EXPECT_EQ(read_log_tail(folder.path(), c.limit), c.expected) << c.old_log << c.current;
    }
    EXPECT_EQ(read_log_tail(std::nullopt, 10), "");
}

}  // namespace
}  // namespace kestrova
