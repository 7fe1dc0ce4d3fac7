/*
 * A fake clipboard records its calls and can be told to fail, delay or answer with another
 * picture, while the real log writes to a temporary folder. The tests compare returned errors,
 * recorded calls and log lines to pin the sequence of a copy: check the picture, write it, read it
 * back. The last one runs copies from several threads to show that this sequence stays whole.
 */
#include "clipboard/clipboard.h"

#include <thread>

#include <gtest/gtest.h>

#include "fakes/fake_clipboard.h"
#include "support/temp_dir.h"
#include "system/log.h"

namespace kestrova {
namespace {

using test::FakeClipboard;

// The byte count is separate from the size, so a frame can be made too short or empty on purpose;
// a valid one needs width · height · 4.
CapturedFrame frame_of(uint32_t width, uint32_t height, size_t bytes) {
    return CapturedFrame{std::vector<uint8_t>(bytes, 7), width, height};
}

// The log is shared by the process, so it is opened for each test and closed in the destructor
// body, which runs before `dir` is destroyed.
class Clipboard : public ::testing::Test {
  protected:
    Clipboard() { log_init(dir.path()); }
    ~Clipboard() override { log_close_for_tests(); }
    std::string log() { return test::read_file(dir / "kestrova.log"); }

    test::TempDir dir;
    FakeClipboard clipboard;
};

TEST_F(Clipboard, RefusesBadPicturesWithoutTouchingTheClipboardOrTheLog) {
    struct Case {
        CapturedFrame frame;
        const char* text;
    };
    // In the overflow case 2^31 · 2^31 · 4 is 2^64, one more than 64 bits can hold, so unchecked
    // arithmetic would wrap to 0. The last frame holds 15 bytes where 2 · 2 · 4 = 16 are needed.
    const Case cases[] = {
        {frame_of(0, 10, 0),
         "[clipboard] invalid empty image: capture id = cap; width = 0; height = 10; rgba len = 0"},
        {frame_of(4, 4, 0),
         "[clipboard] invalid empty image: capture id = cap; width = 4; height = 4; rgba len = 0"},
        {frame_of(1u << 31, 1u << 31, 4), "clipboard image dimensions overflow"},
        {frame_of(2, 2, 15),
         "clipboard image has invalid RGBA length for cap: expected 16, got 15"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(copy_image_to_clipboard(clipboard, "cap", c.frame).error(), c.text);
    }
    EXPECT_TRUE(clipboard.calls().empty());
    EXPECT_EQ(log().find("[clipboard]"), std::string::npos);
}

TEST_F(Clipboard, WritesReadsBackAndLogsEachStep) {
    ASSERT_TRUE(copy_image_to_clipboard(clipboard, "cap-1", frame_of(3, 2, 24)).has_value());
    EXPECT_EQ(clipboard.calls(), (std::vector<std::string>{"write 3", "read 3"}));
    const std::string text = log();
    size_t at = 0;
    for (const char* line :
         {"INFO [clipboard] write started", "INFO [clipboard] capture id = cap-1",
          "INFO [clipboard] width = 3", "INFO [clipboard] height = 2",
          "INFO [clipboard] rgba len = 24", "INFO [clipboard] write success",
          "INFO [clipboard] read-back: capture id = cap-1; width = 3; height = 2; rgba len = 24"}) {
        // Each search starts at the previous match, so the lines must appear in this order and not
        // merely be present.
        at = text.find(line, at);
        EXPECT_NE(at, std::string::npos) << line;
    }
}

// Once the write has succeeded, the read-back serves the log alone: a different picture or a
// failed read is logged as an error, yet the copy still reports success.
TEST_F(Clipboard, AReadBackOfAnotherSizeOrAFailedOneStillSucceeds) {
    clipboard.read_answer = frame_of(5, 1, 20);
    EXPECT_TRUE(copy_image_to_clipboard(clipboard, "cap-2", frame_of(3, 2, 24)).has_value());
    EXPECT_NE(log().find("ERROR [clipboard] read-back mismatch: capture id = cap-2; expected 3x2, "
                         "got 5x1; rgba len = 20"),
              std::string::npos);

    clipboard.read_failure = "no image on the clipboard";
    EXPECT_TRUE(copy_image_to_clipboard(clipboard, "cap-3", frame_of(1, 1, 4)).has_value());
    EXPECT_NE(
        log().find(
            "ERROR [clipboard] read-back error: capture id = cap-3; no image on the clipboard"),
        std::string::npos);
}

TEST_F(Clipboard, AFailedWriteAnswersItsLoggedLine) {
    clipboard.write_failure = "the main loop did not answer";
    EXPECT_EQ(copy_image_to_clipboard(clipboard, "cap", frame_of(1, 1, 4)).error(),
              "[clipboard] write error: the main loop did not answer");
    EXPECT_NE(log().find("ERROR [clipboard] write error: the main loop did not answer"),
              std::string::npos);
    // A failed write ends the copy, so no read-back follows it.
    EXPECT_EQ(clipboard.calls(), (std::vector<std::string>{"write 1"}));
    EXPECT_EQ(copy_link_to_clipboard(clipboard, "https://x").error(),
              "[clipboard] could not write the link: the main loop did not answer");
}

TEST_F(Clipboard, LinksAreCopiedAsGivenAndBlankOnesRefused) {
    for (const char* blank : {"", "   ", "\t\n"}) {
        EXPECT_EQ(copy_link_to_clipboard(clipboard, blank).error(),
                  "[clipboard] refusing to copy an empty link");
    }
    EXPECT_TRUE(clipboard.calls().empty());
    // The blank check does not trim what is copied: the trailing space must reach both the
    // clipboard and the log.
    ASSERT_TRUE(copy_link_to_clipboard(clipboard, "x ").has_value());
    EXPECT_EQ(clipboard.text(), "x ");
    EXPECT_NE(log().find("INFO [clipboard] link copied: x \n"), std::string::npos);
}

TEST_F(Clipboard, ConcurrentCopiesDoNotInterleave) {
    // The delay holds each write open long enough for the other threads to arrive in the middle of
    // it.
    clipboard.write_delay = std::chrono::milliseconds(20);
    std::vector<std::thread> threads;
    for (uint32_t width : {1u, 2u, 3u}) {
        threads.emplace_back([this, width] {
            EXPECT_TRUE(copy_image_to_clipboard(clipboard, "cap", frame_of(width, 1, width * 4))
                            .has_value());
        });
    }
    // Joining comes before the calls are read, so all three copies have finished and their six
    // calls are recorded.
    for (auto& thread : threads) {
        thread.join();
    }
    const auto calls = clipboard.calls();
    ASSERT_EQ(calls.size(), 6u);
    for (size_t i = 0; i < calls.size(); i += 2) {
        // Each write is followed by its own read-back, never by another write.
        EXPECT_EQ(calls[i].substr(0, 6), "write ");
        // Each thread uses its own width, so the number after "write " identifies the copy: "write
        // 2" must be followed by "read 2".
        EXPECT_EQ(calls[i + 1], "read " + calls[i].substr(6));
    }
}

}  // namespace
}  // namespace kestrova
