/*
 * Checks the two written forms of an application error, the JSON sent to the page and the
 * bracketed text, together with the code names each form uses.
 */
#include "errors/app_error.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrova {
namespace {

TEST(AppError, JsonOmitsAbsentPathAndKeepsKeyOrder) {
    EXPECT_EQ(serialize_app_error_text(app_error_unknown("x")),
              R"({"code":"unknown","detail":"x"})");
    EXPECT_EQ(serialize_app_error_text(
                  app_error_with_path(ErrorCode::SettingsRead, "/tmp/settings.json", "denied")),
              R"({"code":"settings-read","path":"/tmp/settings.json","detail":"denied"})");
}

TEST(AppError, TextFormsUseTheValueName) {
    EXPECT_EQ(app_error_text(app_error_unknown("x")), "[Unknown] x");
    EXPECT_EQ(app_error_text(app_error_with_path(ErrorCode::SettingsRead, "/a/s.json", "gone")),
              "[SettingsRead] /a/s.json: gone");
}

TEST(AppError, EveryCodeHasDistinctNamesThatReadBack) {
    // Reading each name back also proves the names distinct: if two codes shared one, one of them
    // would come back as the other. The loop stops at Unknown, so a code placed after it would go
    // unchecked.
    for (int i = 0; i <= static_cast<int>(ErrorCode::Unknown); ++i) {
        const auto code = static_cast<ErrorCode>(i);
        EXPECT_EQ(error_code_from_name(error_code_name(code)), code);
    }
    EXPECT_EQ(error_code_name(ErrorCode::ServerUnavailable), "server-unavailable");
    EXPECT_EQ(error_code_value_name(ErrorCode::NotInIndex), "NotInIndex");
    // Only the JSON spelling "unknown" is read back, not the value name used in the text form.
    EXPECT_FALSE(error_code_from_name("Unknown").has_value());
}

TEST(AppError, InvalidUtf8InAPathBecomesReplacementCharacters) {
    // The literal is split because a hex escape takes every hex digit that follows, and "b" is
    // one.
    const auto error = app_error_with_path(ErrorCode::FileMissing,
                                           "/tmp/a\xff"
                                           "b.png",
                                           "gone");
    EXPECT_EQ(*error.path,
              "/tmp/a\xEF\xBF\xBD"
              "b.png");
    // The JSON library throws by default when it writes invalid UTF-8, so the bad byte has to be
    // replaced before this point.
    EXPECT_NO_THROW(serialize_app_error_text(error));
}

}  // namespace
}  // namespace kestrova
