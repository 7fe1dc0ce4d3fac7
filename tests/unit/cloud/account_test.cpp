/*
 * Runs the account calls (sign-in, registration, profile refresh, sign-out, password reset)
 * against a scripted test server and checks three places afterwards: the requests the server
 * received, the files in the data folder, and the log. A test scripts the answer for a route,
 * makes the call, then compares. Signed-in state lives in two files, `account.token` and
 * `account.json`, and the tests pin down which outcome may change which of them. Two tests hold an
 * answer back while another sign-in finishes, to show that a late answer to an old token does not
 * remove the newer one. The last test needs no server and checks how a sign-in result is written
 * out.
 */
#include "cloud/account.h"

#include <gtest/gtest.h>

#include <future>

#include "cloud/account_token.h"
#include "platform/sodium/key_file_protector.h"
#include "unit/cloud/cloud_fixture.h"

namespace kestrova {
namespace {

using test::answer_with;
using test::CloudRoute;
using test::CloudTest;
using test::read_file;
using test::write_file;

// Differs in every field from the Ann stored by the scripted sign-ins as {"Ann", "a@b", false}, so
// a profile that was wrongly kept or wrongly replaced shows up in any comparison.
const Account kOld{"Old", "old@example.com", true};
constexpr const char* kOldToken = "old-token-5f1c";
// The quote and the backslash must be escaped in a JSON body while the emoji passes through as
// plain UTF-8, so this one value exercises both ways of writing a character.
constexpr const char* kPassword = "p\"w\\d 😀 secret";

// Every test ends by checking that no token and no password reached the log file.
class AccountRequests : public CloudTest {
  protected:
    // GoogleTest runs this also after an ASSERT ended the test body early, so the log is checked
    // for failing tests too.
    void TearDown() override {
        const std::string log = log_text();
        // "tok-1" is the token the server hands out when no other sign-in answer was scripted. A
        // secret a new test introduces is looked for only once it is listed here.
        for (const std::string secret : {std::string(kOldToken), std::string(kPassword),
                                         std::string("tok-1"), std::string("new-token")}) {
            EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
        }
    }

    // A failed ASSERT returns from this helper alone, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void sign_in_as(const Account& account, const std::string& token) {
        ASSERT_TRUE(save_account(app, account, token));
    }
    // Signs in as kOld, runs `call` with `route`'s answer of `status` held back, signs in as
    // Ann meanwhile and lets the answer go; gives what `call` gave once it finished. The held
    // request carried the old token.
    template <typename Call>
    auto with_a_sign_in_while_held(CloudRoute route, int status, Call call) {
        // EXPECT is used throughout this function because ASSERT returns without a value, which
        // does not compile in a function that returns one.
        EXPECT_TRUE(save_account(app, kOld, kOldToken));
        auto held = answer_with(status);
        // The answer has to be marked as held and scripted before the call starts, or the request
        // could be answered before the second sign-in.
        held.hold = true;
        server.answer(route, held);
        // The async policy forces a thread of its own. A deferred call would run only at get(),
        // and the wait for its request below would be in vain.
        auto running = std::async(std::launch::async, call);
        // Once the request has arrived, its headers are fixed with the old token. Signing in
        // before this point could let the call pick up the new one.
        EXPECT_TRUE(server.wait_for(route, 1));
        server.answer(
            CloudRoute::Login,
            answer_with(200, R"({"token":"new-token","user":{"name":"Ann","email":"a@b"}})"));
        EXPECT_TRUE(account_login(app, "a@b", kPassword));
        // Must come before get(), which blocks until the held call has its answer.
        server.release();
        auto result = running.get();
        // Guards the set-up itself: had the held request carried the new token, the callers'
        // checks would prove nothing about a stale answer.
        EXPECT_EQ(server.requests(route)[0].header("Authorization"),
                  std::string("Bearer ") + kOldToken);
        return result;
    }
    // A missing file gives "(none)" instead of an error, so comparing this before and after a call
    // also notices a profile file that appeared or vanished.
    std::string profile() const {
        const auto path = app.folders.data / "account.json";
        return std::filesystem::exists(path) ? read_file(path) : std::string("(none)");
    }
    // The token file's plain bytes, as stored.
    std::string stored_plain_token() const {
        // Opens the file with the app's own key but without load_account_token, which trims what
        // it reads, so the surrounding blanks stay visible.
        KeyFileProtector protector(app.folders.config_home / kAppIdentifier / "token.key");
        auto plain = protector.unprotect(read_file(app.folders.data / "account.token"),
                                         kTokenProtectionLabel);
        return plain ? *plain : std::string("(unreadable)");
    }
};

TEST_F(AccountRequests, BodiesCarryTheArgumentsAsGivenInKeyOrderWithTheCommonHeaders) {
    // The order of the three calls matters: this first one runs signed out, and the token it
    // stores is what the next two must carry.
    ASSERT_TRUE(account_login(app, " ann@example.com ", kPassword));
    ASSERT_TRUE(account_register(app, " Ann ", "", kPassword));
    ASSERT_TRUE(request_password_reset(app, " a@b "));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    // The expected JSON form of kPassword: the quote and the backslash each gain a backslash, the
    // emoji stays as it is.
    const std::string password = R"("p\"w\\d 😀 secret")";
    EXPECT_EQ(requests[0].body, R"({"email":" ann@example.com ","password":)" + password + "}");
    // The keys are in alphabetical order, not in the order of the arguments, where the name comes
    // first. The empty email is sent as it is, so the client does not check it, and the password
    // is sent twice.
    EXPECT_EQ(requests[1].body, R"({"email":"","name":" Ann ","password":)" + password +
                                    R"(,"password_confirmation":)" + password + "}");
    EXPECT_EQ(requests[2].body, R"({"email":" a@b "})");
    const std::vector<std::string> targets = {"/api/auth/login", "/api/auth/register",
                                              "/api/auth/forgot-password"};
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].method, "POST");
        EXPECT_EQ(requests[i].target, targets[i]);
        EXPECT_EQ(requests[i].header("Content-Type"), "application/json");
        // The count is checked besides the value because reading one value would not show that a
        // header was sent twice.
        EXPECT_EQ(requests[i].header_count("Content-Type"), 1u);
        EXPECT_EQ(requests[i].header("X-Kestrova-Version"), "0.1.21");
    }
    // Signed out before the first sign-in; every request after it carries the stored token,
    // the next sign-in included.
    EXPECT_EQ(requests[0].header_count("Authorization"), 0u);
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(requests[2].header("Authorization"), "Bearer tok-1");
    // The address in the line is the one the service answered with.
    EXPECT_EQ(log_count("INFO [account] signed in as ann@example.com, claimed 0 uploads\n"), 2u);
}

TEST_F(AccountRequests, ASignInAnswerIsStoredOnlyWhenItReadsWhole) {
    struct Case {
        std::string label;
        int status;
        // Whether this holds a value selects the branch in the loop, so a count of 0 still means
        // success while {} means failure.
        std::string body;
        // Success: the claimed count and the token read back; failure: the error.
        std::optional<uint32_t> claimed;
        std::string token;
        // Left empty for failures whose text comes from the JSON reader; for those the loop checks
        // just the code and the start of the detail.
        std::optional<AppError> error;
    };
    const std::string user = R"("user":{"name":"Ann","email":"a@b"})";
    const auto unexpected_answer = [](const std::string& reader) {
        return AppError{ErrorCode::ServerUnavailable, std::nullopt, "unexpected answer: " + reader};
    };
    const auto refused_token =
        unexpected_answer("the sign-in token is blank or holds a control character");
    // The counts probe the range of uint32_t: 4294967295 (2^32 - 1) is accepted and 4294967296 is
    // not, and a negative, fractional or null count fails as well, while a missing one reads as 0.
    // In the array form the values go by position: token, user, count. Among the tokens, "t4\n"
    // passes because a line break at the end is trimmed on reading, whereas blanks alone or a
    // break in the middle are refused.
    const std::vector<Case> cases = {
        {"no claimedUploads", 200, R"({"token":"t1",)" + user + "}", 0, "t1", {}},
        {"claimed and an unknown key",
         200,
         R"({"plan":"pro","claimedUploads":4294967295,"token":"t2",)" + user + "}",
         4294967295u,
         "t2",
         {}},
        {"array form", 200, R"(["t3",{"name":"Ann","email":"a@b","extra":1},3])", 3, "t3", {}},
        {"trailing line break", 200, R"({"token":"t4\n",)" + user + "}", 0, "t4", {}},
        {"negative", 200, R"({"token":"t",)" + user + R"(,"claimedUploads":-1})", {}, "", {}},
        {"2^32", 200, R"({"token":"t",)" + user + R"(,"claimedUploads":4294967296})", {}, "", {}},
        {"fraction", 200, R"({"token":"t",)" + user + R"(,"claimedUploads":1.5})", {}, "", {}},
        {"null count", 200, R"({"token":"t",)" + user + R"(,"claimedUploads":null})", {}, "", {}},
        {"no token", 200, "{" + user + "}", {}, "", {}},
        {"no user", 200, R"({"token":"t"})", {}, "", {}},
        {"user without name", 200, R"({"token":"t","user":{"email":"a@b"}})", {}, "", {}},
        {"repeated key", 200, R"({"token":"t","token":"u",)" + user + "}", {}, "", {}},
        {"not JSON", 200, "<html>", {}, "", {}},
        {"blank token", 200, R"({"token":"  \n",)" + user + "}", {}, "", refused_token},
        {"line break inside", 200, R"({"token":"ab\r\ncd",)" + user + "}", {}, "", refused_token},
        {"401",
         401,
         R"({"message":"wrong password"})",
         {},
         "",
         AppError{ErrorCode::Server, std::nullopt, "wrong password"}},
        {"422",
         422,
         R"({"error":"invalid","message":"The email is taken"})",
         {},
         "",
         AppError{ErrorCode::Server, std::nullopt, "The email is taken"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts from the old account again, so a token or profile left by an earlier
        // successful case cannot satisfy the checks.
        ASSERT_NO_FATAL_FAILURE(sign_in_as(kOld, kOldToken));
        const std::string old_profile = profile();
        server.answer(CloudRoute::Login, answer_with(c.status, c.body));

        const auto result = account_login(app, "a@b", kPassword);
        if (c.claimed) {
            ASSERT_TRUE(result) << app_error_text(result.error());
            // None of the scripted users has `emailVerified`, and the missing key reads as false.
            EXPECT_EQ(*result, (LoginResult{Account{"Ann", "a@b", false}, *c.claimed}));
            // For the case that sends "t4\n" this expects "t4", the trimmed form.
            EXPECT_EQ(load_account_token(app), c.token);
            EXPECT_EQ(read_account_profile(app).account, (Account{"Ann", "a@b", false}));
            continue;
        }
        ASSERT_FALSE(result);
        if (c.error) {
            EXPECT_EQ(result.error(), *c.error);
        } else {
            EXPECT_EQ(result.error().code, ErrorCode::ServerUnavailable);
            EXPECT_TRUE(result.error().detail.starts_with("unexpected answer: "))
                << result.error().detail;
        }
        // A failed sign-in must leave the previous one usable, so both the token and the exact
        // profile text are compared.
        EXPECT_EQ(load_account_token(app), kOldToken);
        EXPECT_EQ(profile(), old_profile);
    }
    // Four cases succeed, and the shortened text matches each of their lines whatever the count.
    // Cases that failed must not have added one.
    EXPECT_EQ(log_count("[account] signed in as a@b, claimed "), 4u);
    EXPECT_EQ(log_count("[account] signed in as a@b, claimed 4294967295 uploads"), 1u);
}

TEST_F(AccountRequests, ATokenIsStoredAsSentAndReadBackTrimmed) {
    // The user is given by position here: name, email, verified.
    server.answer(CloudRoute::Login,
                  answer_with(200, R"({"token":"new-token\n","user":["Ann","a@b",true]})"));
    ASSERT_TRUE(account_login(app, "a@b", kPassword));
    // The line break survives in the file and is dropped only on reading, so the next two checks,
    // on the loaded token and on the header, expect none.
    EXPECT_EQ(stored_plain_token(), "new-token\n");
    EXPECT_EQ(load_account_token(app), "new-token");
    ASSERT_TRUE(request_password_reset(app, "a@b"));
    EXPECT_EQ(server.requests(CloudRoute::ForgotPassword)[0].header("Authorization"),
              "Bearer new-token");
}

TEST_F(AccountRequests, RefreshCachesTheProfileAndA401SignsOut) {
    // Signed out: the request goes without "Authorization", and the answer is cached.
    auto refreshed = fetch_current_user(app);
    ASSERT_TRUE(refreshed) << app_error_text(refreshed.error());
    EXPECT_EQ(*refreshed, (Account{"Ann", "ann@example.com", true}));
    EXPECT_EQ(server.requests(CloudRoute::Me)[0].header_count("Authorization"), 0u);
    // The flag is false although a profile is cached: being signed in follows from the token, not
    // from `account.json`.
    EXPECT_EQ(read_account_profile(app),
              (AccountState{false, Account{"Ann", "ann@example.com", true}}));

    ASSERT_NO_FATAL_FAILURE(sign_in_as(kOld, kOldToken));
    // `avatar` and `x` are unknown keys and are ignored, and the missing `emailVerified` reads as
    // false.
    server.answer(CloudRoute::Me,
                  answer_with(200, R"({"user":{"name":"Bo","email":"b@c","avatar":null},"x":[]})"));
    refreshed = fetch_current_user(app);
    ASSERT_TRUE(refreshed) << app_error_text(refreshed.error());
    EXPECT_EQ(*refreshed, (Account{"Bo", "b@c", false}));
    EXPECT_EQ(server.requests(CloudRoute::Me)[1].header("Authorization"),
              std::string("Bearer ") + kOldToken);
    // Compares the whole text, so the two-space indent, the key order and the absence of a final
    // line break are fixed too.
    EXPECT_EQ(profile(),
              "{\n  \"name\": \"Bo\",\n  \"email\": \"b@c\",\n  \"emailVerified\": false\n}");

    // An answer that does not read leaves the cache as it was.
    server.answer(CloudRoute::Me, answer_with(200, R"({"user":{"email":"b@c"}})"));
    refreshed = fetch_current_user(app);
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error().code, ErrorCode::ServerUnavailable);
    EXPECT_TRUE(refreshed.error().detail.starts_with("unexpected answer: missing field `name`"))
        << refreshed.error().detail;
    EXPECT_EQ(read_account_profile(app).account, (Account{"Bo", "b@c", false}));
    EXPECT_EQ(load_account_token(app), kOldToken);

    // 401: the token goes, the profile stays; the same with no token file at all.
    const std::string cached = profile();
    const AppError expired{ErrorCode::SessionExpired, std::nullopt, "the API answered 401"};
    // The first round removes the token file. The second starts without one and must give the same
    // error instead of failing on the missing file.
    for (int round = 0; round < 2; ++round) {
        server.answer(CloudRoute::Me, answer_with(401, R"({"message":"Unauthenticated."})"));
        refreshed = fetch_current_user(app);
        ASSERT_FALSE(refreshed);
        EXPECT_EQ(refreshed.error(), expired);
        EXPECT_FALSE(std::filesystem::exists(app.folders.data / "account.token"));
        EXPECT_EQ(profile(), cached);
    }

    // Other statuses map as every failed answer does; nothing changes.
    ASSERT_NO_FATAL_FAILURE(sign_in_as(kOld, kOldToken));
    server.answer(CloudRoute::Me, answer_with(503));
    refreshed = fetch_current_user(app);
    ASSERT_FALSE(refreshed);
    // The comparison is exact, including the space after the reason phrase.
    EXPECT_EQ(refreshed.error(), (AppError{ErrorCode::ServerUnavailable, std::nullopt,
                                           "the API answered 503 Service Unavailable "}));
    EXPECT_EQ(load_account_token(app), kOldToken);
}

// The 401 concerns the old token. Clearing whatever token is stored when it arrives would sign Ann
// out right after her sign-in.
TEST_F(AccountRequests, ARefusedRefreshKeepsTheTokenOfASignInThatFinishedMeanwhile) {
    const auto refreshed =
        with_a_sign_in_while_held(CloudRoute::Me, 401, [this] { return fetch_current_user(app); });
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error().code, ErrorCode::SessionExpired);
    EXPECT_EQ(load_account_token(app), "new-token");
    EXPECT_EQ(read_account_profile(app), (AccountState{true, Account{"Ann", "a@b", false}}));
}

TEST_F(AccountRequests, ASignOutKeepsTheTokenOfASignInThatFinishedMeanwhile) {
    const auto signed_out =
        with_a_sign_in_while_held(CloudRoute::Logout, 200, [this] { return account_logout(app); });
    // The sign-out reports success and logs its line even though the token file stays, since the
    // sign-in it was asked to end is over.
    EXPECT_TRUE(signed_out) << app_error_text(signed_out.error());
    EXPECT_EQ(load_account_token(app), "new-token");
    EXPECT_EQ(read_account_profile(app), (AccountState{true, Account{"Ann", "a@b", false}}));
    EXPECT_EQ(log_count("INFO [account] signed out\n"), 1u) << log_text();

    // The next sign-out closes the new sign-in.
    ASSERT_TRUE(account_logout(app));
    // Index 1 is the second sign-out request; the first was the held one with the old token.
    EXPECT_EQ(server.requests(CloudRoute::Logout)[1].header("Authorization"), "Bearer new-token");
    EXPECT_FALSE(std::filesystem::exists(app.folders.data / "account.token"));
}

// A success body of any size counts by its status: even one past the cap for kept answers.
TEST_F(AccountRequests, APasswordResetReadsNoAnswerBody) {
    // 5 << 20 is 5242880 bytes, or 5 MiB. An HTML body passes as well, so the body is not read as
    // JSON.
    for (const std::string body :
         {std::string(), std::string("<html>sent</html>"), std::string(5 << 20, 'x')}) {
        server.answer(CloudRoute::ForgotPassword, answer_with(202, body));
        const auto reset = request_password_reset(app, "a@b");
        EXPECT_TRUE(reset) << app_error_text(reset.error());
    }
    // An oversized body does not hide the status either: the 500 still maps to ServerUnavailable,
    // not to a transport error.
    server.answer(CloudRoute::ForgotPassword, answer_with(500, std::string(5 << 20, 'x')));
    const auto failed = request_password_reset(app, "a@b");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, ErrorCode::ServerUnavailable);
    server.answer(CloudRoute::ForgotPassword,
                  answer_with(429, R"({"error":"daily_limit_reached","message":"Tomorrow"})"));
    const auto limited = request_password_reset(app, "a@b");
    ASSERT_FALSE(limited);
    // Here the body does count: the `error` key selects DailyLimit and `message` becomes the
    // detail.
    EXPECT_EQ(limited.error(), (AppError{ErrorCode::DailyLimit, std::nullopt, "Tomorrow"}));
    // The whole test ran signed out, and a reset must not create account files.
    EXPECT_FALSE(std::filesystem::exists(app.folders.data / "account.json"));
    EXPECT_FALSE(std::filesystem::exists(app.folders.data / "account.token"));
}

TEST_F(AccountRequests, SignOutWithoutAnInstallIdentityStillSignsOutLocally) {
    ASSERT_NO_FATAL_FAILURE(sign_in_as(kOld, kOldToken));
    // Without random bytes no install identity can be made, and without one no request goes out,
    // so the sign-out has to finish on local files alone.
    app.cloud.random_bytes = [](uint8_t*, size_t) { return false; };
    ASSERT_TRUE(account_logout(app));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(std::filesystem::exists(app.folders.data / "account.token"));
    // Just the flag changes. The cached profile outlives the sign-out, as it does after a 401.
    EXPECT_EQ(read_account_profile(app), (AccountState{false, kOld}));
    EXPECT_EQ(log_count("INFO [account] signed out locally; the system random source failed\n"), 1u)
        << log_text();
}

TEST_F(AccountRequests, ASignInThatCannotBeStoredIsAnsweredAndNotLogged) {
    struct RefusingProtector : Protector {
        Result<std::string, std::string> protect(std::string_view, std::string_view) override {
            return unexpected(std::string("no key"));
        }
        Result<std::string, std::string> unprotect(std::string_view, std::string_view) override {
            return unexpected(std::string("no key"));
        }
    } refusing;
    // The app keeps a plain pointer to this local object, so it is set back to null at the end of
    // the test, before the object goes.
    app.cloud.protector = &refusing;
    const auto result = account_login(app, "a@b", kPassword);
    ASSERT_FALSE(result);
    // The protector's own text, "no key", is not passed on; the caller gets a fixed detail.
    EXPECT_EQ(result.error(), (AppError{ErrorCode::Unknown, std::nullopt,
                                        "the system refused to encrypt the sign-in token"}));
    EXPECT_EQ(log_count("[account] signed in"), 0u);
    EXPECT_FALSE(std::filesystem::exists(app.folders.data / "account.token"));
    app.cloud.protector = nullptr;
}

TEST(LoginResultRecord, IsWrittenCompactWithTheAccountAsItsOwnWriterWritesIt) {
    // The output has no blanks between items, keeps Cyrillic letters as UTF-8 and escapes the
    // quotes.
    EXPECT_EQ(serialize_login_result(LoginResult{Account{"Анна \"A\"", "a@b", true}, 3}),
              R"({"account":{"name":"Анна \"A\"","email":"a@b","emailVerified":true},)"
              R"("claimedUploads":3})");
}

}  // namespace
}  // namespace kestrova
