#include <gtest/gtest.h>

#include "platform/foreground_window.h"

namespace kestrova {
namespace {

TEST(WindowTitle, CutAtFiveHundredElevenUtf16Units) {
    const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
    EXPECT_EQ(window_title_limited(""), "");
    EXPECT_EQ(window_title_limited(std::string(511, 'x') + "y"), std::string(511, 'x'));
    // A pair that would end past the limit leaves its first half, which reads as U+FFFD.
    EXPECT_EQ(window_title_limited(std::string(510, 'x') + emoji),
              std::string(510, 'x') + "\xEF\xBF\xBD");
    EXPECT_EQ(window_title_limited(std::string(509, 'x') + emoji), std::string(509, 'x') + emoji);
    EXPECT_EQ(window_title_limited("a\xFF"
                                   "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(window_pick_error_name(WindowPickError::ForegroundIsKestrova),
              "ForegroundIsKestrova");
}

}  // namespace
}  // namespace kestrova
