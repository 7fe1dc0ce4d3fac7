/*
 * Checks a process-wide log from the outside: opening it in a folder, rotating it, the form of its
 * lines, its echo to the console, and reading back its tail. The tests call free functions that
 * share one open log, so the fixture closes it after each test. A typical test opens the log in a
 * temporary folder, writes, closes the log and then compares the file's text. The tail tests need
 * no open log and lay out the files themselves.
 */
#include "system/log.h"

#include <algorithm>
#include <regex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kestrova {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// TearDown runs even when an ASSERT ends a test early, so an open log cannot leak into the next
// test. It also runs before dir is destroyed, so the file is closed while its folder still exists.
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
    // The limit is inclusive: a log of exactly kLogRotationBytes is still appended to, and one
    // byte more moves it to kestrova.old.log. Each case gets its own folder, so the second does
    // not see the first one's files.
    for (const Case c : {Case{kLogRotationBytes, false}, Case{kLogRotationBytes + 1, true}}) {
        TempDir folder;
        write_file(folder / "kestrova.old.log", "older\n");
        write_file(folder / "kestrova.log", std::string(c.existing, 'a'));
        log_init(folder.path());
        log_close_for_tests();
        const std::string old_log = read_file(folder / "kestrova.old.log");
        const std::string current = read_file(folder / "kestrova.log");
        // The earlier "older" text must be gone, because the moved log replaces the old file
        // instead of being added to it. The new current log then holds little more than its
        // opening line, hence the small bound.
        if (c.rotated) {
            EXPECT_EQ(old_log.size(), c.existing);
            EXPECT_TRUE(current.find("INFO log file: ") != std::string::npos);
            EXPECT_LT(current.size(), 200u);
        } else {
            EXPECT_EQ(old_log, "older\n");
            // Without rotation the opening line is appended after the existing bytes, so the file
            // has to grow.
            EXPECT_GT(current.size(), c.existing);
        }
    }
}

TEST_F(LogFile, LinesHaveTimeLevelAndMessage) {
    log_init(dir.path());
    log_info("hello");
    log_error("bad\nthing");
    // The space after \x7f ends the escape. A letter c directly behind it would be read as another
    // hex digit.
    log_info("a\r\tb\x01\x7f c");
    log_close_for_tests();
    const std::string text = read_file(dir / "kestrova.log");
    const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (INFO|ERROR) )");
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\.\d{3} INFO hello\n)")));
    // A control character in a message never splits or forges a line.
    EXPECT_NE(text.find(" ERROR bad\\nthing\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" INFO a\\r\\tb\\x01\\x7f c\n"), std::string::npos) << text;
    // Four line feeds are the opening line and the three messages. An unescaped line feed in
    // "bad\nthing" would make five.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << text;
    EXPECT_TRUE(std::regex_search(text, line));
}

TEST_F(LogFile, UnopenableFolderLeavesConsoleOnly) {
    // A regular file in the middle of the path stops the folder from being created whatever rights
    // the user has, which removing permissions would not do for root.
    write_file(dir / "blocker", "a file where the folder should be");
    testing::internal::CaptureStderr();
    log_init(dir / "blocker" / "logs");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("[Kestrova] could not open the log file in ")) << err;
    testing::internal::CaptureStdout();
    log_info("nowhere");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Kestrova] nowhere\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "blocker" / "logs"));
}

TEST_F(LogFile, NothingReachesAFileBeforeItIsOpened) {
    testing::internal::CaptureStdout();
    log_info("early");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Kestrova] early\n");
    log_init(dir.path());
    log_close_for_tests();
    EXPECT_EQ(read_file(dir / "kestrova.log").find("early"), std::string::npos);
}

TEST_F(LogFile, EchoesInfoToStandardOutputAndErrorsToStandardError) {
    log_init(dir.path());
    // Capturing starts after log_init, so only the two messages below are compared.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    log_info("fine");
    log_error("broken");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Kestrova] fine\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Kestrova] broken\n");
}

TEST_F(LogFile, LinesFromManyThreadsNeverInterleave) {
    log_init(dir.path());
    testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 500; ++i) {
                // The long run of x makes each line big enough that a write done in pieces could
                // show up as a line the pattern refuses.
                log_write("INFO", fmt::format("thread {} line {} {}", t, i, std::string(100, 'x')));
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    testing::internal::GetCapturedStdout();
    log_close_for_tests();
    const std::string text = read_file(dir / "kestrova.log");
    const std::regex whole(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} INFO (log file: .*|thread \d line \d+ x{100}))");
    size_t lines = 0;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        // This must be an ASSERT: going on with npos would make start wrap round to 0, and the
        // loop would never end.
        ASSERT_NE(end, std::string::npos);
        EXPECT_TRUE(std::regex_match(text.substr(start, end - start), whole))
            << text.substr(start, end - start);
        ++lines;
        start = end + 1;
    }
    // Eight threads with 500 lines each, plus the opening line, give 4001.
    EXPECT_EQ(lines, 8u * 500u + 1u);
}

TEST_F(LogFile, AwarenessLineNamesTheRenderingScale) {
    log_init(dir.path());
    testing::internal::CaptureStdout();
    // The scale is printed in its shortest form: 2.0 becomes "2" and 1.25 stays "1.25". No value
    // at all is reported as unknown.
    log_awareness_context(2.0);
    log_awareness_context(1.25);
    log_awareness_context(std::nullopt);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[Kestrova] X11 DPI awareness: rendering at scale 2\n"
              "[Kestrova] X11 DPI awareness: rendering at scale 1.25\n"
              "[Kestrova] X11 DPI awareness: rendering scale unknown\n");
    log_close_for_tests();
    EXPECT_NE(
        read_file(dir / "kestrova.log").find("INFO X11 DPI awareness: rendering at scale 2\n"),
        std::string::npos);
}

// A link in the log's place is not followed: nothing is appended to the file it names.
TEST_F(LogFile, ALinkInTheLogsPlaceIsNotFollowed) {
    write_file(dir / "elsewhere.txt", "the user's own text\n");
    std::filesystem::create_directories(dir / "logs");
    std::filesystem::create_symlink(dir / "elsewhere.txt", dir / "logs" / "kestrova.log");
    testing::internal::CaptureStderr();
    log_init(dir / "logs");
    log_info("a line");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("[Kestrova] could not open the log file in ")) << err;
    EXPECT_EQ(read_file(dir / "elsewhere.txt"), "the user's own text\n");
}

TEST(LogTail, ALogLargerThanAnyReadStillGivesItsTail) {
    TempDir folder;
    write_file(folder / "kestrova.log", "");
    const uint64_t size = uint64_t{300} << 20;
    // The 11 bytes appended below bring the file to one byte less than 300 MiB, while the sparse
    // part takes next to no disk space.
    std::filesystem::resize_file(folder / "kestrova.log", size - 12);  // sparse: zero bytes
    {
        std::FILE* file = std::fopen((folder / "kestrova.log").c_str(), "ab");
        ASSERT_TRUE(file);
        std::fputs("\nlast line\n", file);
        std::fclose(file);
    }
    // The last 11 bytes are exactly "\nlast line\n". Cutting after the first line feed leaves the
    // 10 bytes expected here.
    EXPECT_EQ(read_log_tail(folder.path(), 11), "last line\n");
}

TEST(LogTail, CutsAfterTheFirstLineFeedOfTheWindow) {
    struct Case {
        std::string old_log, current;
        size_t limit;
        std::string expected;
    };
    // Both files count as one text, old before current. In the first case the last 3 bytes of
    // "a\nb\nc\n" are "\nc\n", which is cut to "c\n". A window without a line feed is kept whole
    // ("def"), and one whose only line feed is its last byte gives nothing. With limit 100 the
    // window reaches the start of the text, so nothing is cut.
    const Case cases[] = {
        {"a\nb\n", "c\n", 3, "c\n"},   {"", "", 10, ""},
        {"", "abcdef", 3, "def"},      {"", "abc\n", 2, ""},
        {"x\n", "y\n", 100, "x\ny\n"},
    };
    for (const auto& c : cases) {
        TempDir folder;
        // An empty text stands for a file that does not exist, so these cases also cover a missing
        // old or current log.
        if (!c.old_log.empty())
            write_file(folder / "kestrova.old.log", c.old_log);
        if (!c.current.empty())
            write_file(folder / "kestrova.log", c.current);
        EXPECT_EQ(read_log_tail(folder.path(), c.limit), c.expected) << c.old_log << c.current;
    }
    EXPECT_EQ(read_log_tail(std::nullopt, 10), "");
}

}  // namespace
}  // namespace kestrova
