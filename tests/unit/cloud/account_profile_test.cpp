/*
 * An account is kept in two files, a JSON profile and a token, and the tests check how they
 * combine into one state. The first tests cover the JSON reader and writers in memory; the
 * fixture's tests then save, damage or remove the files in a temporary data folder and read the
 * state back. Being signed in follows from the token and the account details from the profile, so
 * one can be present without the other.
 */
#include "cloud/account_profile.h"

#include <gtest/gtest.h>

#include "cloud/account_token.h"
#include "support/damaged_files.h"
#include "system/private_files.h"
#include "unit/cloud/cloud_fixture.h"

namespace kestrova {
namespace {

using test::CloudTest;
using test::read_file;
using test::write_file;

class StoredProfile : public CloudTest {
  protected:
    std::filesystem::path profile() const { return app.folders.data / "account.json"; }
};

TEST(AccountRecord, ReadsAsTheReaderRulesSay) {
    struct Case {
        std::string text;
        std::optional<Account> account;
    };
    // An array is read by position as name, email and an optional verified flag. A missing flag
    // counts as false, but an explicit null is refused, as is a repeated field, while an unknown
    // field such as `plan` is ignored.
    const std::vector<Case> cases = {
        {R"({"name":"Ann","email":"a@b"})", Account{"Ann", "a@b", false}},
        {R"({"email":"a@b","name":"Ann","emailVerified":true,"plan":{"x":1}})",
         Account{"Ann", "a@b", true}},
        {R"(["Ann","a@b"])", Account{"Ann", "a@b", false}},
        {R"(["Ann","a@b",true])", Account{"Ann", "a@b", true}},
        {R"({"email":"a@b"})", std::nullopt},
        {R"({"name":"Ann","email":"a@b","emailVerified":null})", std::nullopt},
        {R"({"name":null,"email":"a@b"})", std::nullopt},
        {R"({"name":"Ann","name":"Bo","email":"a@b"})", std::nullopt},
        {R"(["Ann"])", std::nullopt},
    };
    for (const auto& c : cases) {
        auto node = parse_json_text(c.text);
        ASSERT_TRUE(node) << c.text;
        auto account = read_account(*node);
        if (c.account) {
            ASSERT_TRUE(account) << c.text << ": " << account.error();
            EXPECT_EQ(*account, *c.account) << c.text;
        } else {
            EXPECT_FALSE(account) << c.text;
        }
    }
    auto missing = read_account(parse_json_text(R"({"email":"a@b"})").value());
    // Only the start of the message is compared, which leaves room for further text after the
    // field's name.
    EXPECT_TRUE(missing.error().starts_with("missing field `name`")) << missing.error();
    auto twice = read_account(parse_json_text(R"({"name":"A","name":"B","email":"e"})").value());
    EXPECT_TRUE(twice.error().starts_with("duplicate field `name`")) << twice.error();
}

TEST(AccountRecord, WritesItsJsonForms) {
    // The name mixes letters outside ASCII with quotes: the letters must be written as they are,
    // the quotes escaped.
    const Account account{"Анна \"A\"", "a@b", true};
    EXPECT_EQ(serialize_account(account),
              R"({"name":"Анна \"A\"","email":"a@b","emailVerified":true})");
    // A missing account is written as null instead of being left out, so a reader finds both keys
    // in either state.
    EXPECT_EQ(serialize_account_state(AccountState{false, std::nullopt}),
              R"({"signedIn":false,"account":null})");
    EXPECT_EQ(
        serialize_account_state(AccountState{true, account}),
        R"({"signedIn":true,"account":{"name":"Анна \"A\"","email":"a@b","emailVerified":true}})");
    // The stored file is indented by two spaces and has no newline at its end, unlike the compact
    // forms above.
    EXPECT_EQ(
        serialize_account_file(account).value(),
        "{\n  \"name\": \"Анна \\\"A\\\"\",\n  \"email\": \"a@b\",\n  \"emailVerified\": true\n}");
}

TEST_F(StoredProfile, SavesBothFilesAndReadsThemBack) {
    const Account account{"Ann", "ann@example.com", false};
    // The token goes in with a newline and must be loaded without it.
    ASSERT_TRUE(save_account(app, account, "tok\n"));
    const std::string file = read_file(profile());
    EXPECT_EQ(file.back(), '}');
    EXPECT_EQ(read_account_profile(app), (AccountState{true, account}));
    EXPECT_EQ(load_account_token(app), "tok");
}

TEST_F(StoredProfile, ReadsTheStateInAllFourCombinations) {
    const Account account{"Ann", "a@b", true};
    EXPECT_EQ(read_account_profile(app), (AccountState{false, std::nullopt}));
    ASSERT_TRUE(save_account(app, account, "tok"));
    EXPECT_EQ(read_account_profile(app), (AccountState{true, account}));
    // Clearing the token leaves the profile in place, so the account is still known while signed
    // out.
    ASSERT_TRUE(clear_account_token(app));
    EXPECT_EQ(read_account_profile(app), (AccountState{false, account}));
    ASSERT_TRUE(save_account(app, account, "tok"));
    std::filesystem::remove(profile());
    EXPECT_EQ(read_account_profile(app), (AccountState{true, std::nullopt}));
}

TEST_F(StoredProfile, SkipsByteOrderMarksAndRefusesTrailingText) {
    std::filesystem::create_directories(app.folders.data);
    const std::string body = R"({"name":"Ann","email":"a@b"})";
    struct Case {
        std::string content;
        bool readable;
    };
    // One mark or three in a row are skipped, and white space after the object is accepted. A lone
    // 0xFF byte is neither a mark nor valid UTF-8, so that profile does not read.
    for (const Case& c :
         {Case{"\xEF\xBB\xBF" + body, true},
          Case{"\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF" + body, true}, Case{body + "  \n", true},
          Case{body + " x", false}, Case{"\xFF" + body, false}, Case{"", false}}) {
        write_file(profile(), c.content);
        EXPECT_EQ(read_account_profile(app).account.has_value(), c.readable) << c.content;
    }
}

// Nothing in the profile's or the token's place can hang or crash the reading of the state:
// it reads as no profile and signed out.
TEST_F(StoredProfile, WhatCannotBeReadIsNoProfileAndNoToken) {
    for (const auto& c : test::kUnreadableCases) {
        // Some kinds of unreadable file cannot be made in every environment, so those are passed
        // over instead of failing.
        if (!test::can_make(c.kind)) {
            continue;
        }
        SCOPED_TRACE(c.name);
        // The folder is rebuilt for each kind, so nothing from the previous one stands in the way
        // or answers in its place.
        std::filesystem::remove_all(app.folders.data);
        std::filesystem::create_directories(app.folders.data);
        test::make_unreadable(profile(), c.kind, kStateFileLimit);
        test::make_unreadable(app.folders.data / "account.token", c.kind, kStateFileLimit);
        EXPECT_EQ(read_account_profile(app), (AccountState{false, std::nullopt}));
    }
    // The JSON structure is sound here; the invalid UTF-8 byte inside the email alone must make
    // the profile unreadable.
    write_file(profile(), "{\"name\":\"Ann\",\"email\":\"a\xFF\"}");
    EXPECT_EQ(read_account_profile(app).account, std::nullopt);
}

TEST_F(StoredProfile, CachingNeverCreatesTheFolder) {
    // With no data folder the profile is not cached, and the failure shows up as one log line.
    // Once the folder exists the same call stores the profile.
    cache_account_profile(app, Account{"Ann", "a@b", false});
    EXPECT_FALSE(std::filesystem::exists(app.folders.data));
    EXPECT_EQ(log_count("[account] could not cache the profile: "), 1u);

    std::filesystem::create_directories(app.folders.data);
    cache_account_profile(app, Account{"Bo", "b@c", true});
    EXPECT_EQ(read_account_profile(app).account, (Account{"Bo", "b@c", true}));
}

TEST_F(StoredProfile, AProfileThatCannotBeWrittenLeavesNoOneElsesToken) {
    const Account first{"Ann", "a@b", false};
    ASSERT_TRUE(save_account(app, first, "tok-a"));
    // A folder standing where the token file goes makes its replacement fail.
    std::filesystem::remove(app.folders.data / "account.token");
    // The inner folder keeps this one from being empty, so it can neither be replaced by a renamed
    // file nor removed by a plain delete.
    std::filesystem::create_directories(app.folders.data / "account.token" / "x");
    EXPECT_FALSE(save_account(app, Account{"Bo", "b@c", false}, "tok-b"));
    // After the failed save Ann's token must not load either, or Bo's sign-in could end up acting
    // with her account.
    EXPECT_EQ(load_account_token(app), std::nullopt);
}

// The byte 0xFF cannot appear in JSON text, so the profile fails to serialize. That has to happen
// before either file is touched, otherwise a token could remain without its profile.
TEST_F(StoredProfile, AnUnwritableNameIsRefusedBeforeAnythingIsWritten) {
    EXPECT_FALSE(save_account(app, Account{"\xFF", "a@b", false}, "tok"));
    EXPECT_FALSE(std::filesystem::exists(profile()));
    EXPECT_FALSE(std::filesystem::exists(app.folders.data / "account.token"));
}

}  // namespace
}  // namespace kestrova
