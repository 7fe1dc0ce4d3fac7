#include "text/utf8.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(Utf8Trim, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {" \t\r\n", ""},
        {" a@b ", "a@b"},
        {"\u00a0\u3000a b\u2009\n", "a b"},
        {"\u200bword", "\u200bword"},  // a zero-width space is no white space
        {" \xff ", "\xff"},            // a byte that is not UTF-8 stays
        {"\xe2\x80", "\xe2\x80"},      // nor does a cut-off sequence count as white space
    };
    for (const auto& [text, trimmed] : cases) {
        EXPECT_EQ(trim_white_space(text), trimmed) << text;
    }
}

}  // namespace
}  // namespace kestrova
