/*
 * Runs failed HTTP answers from a loopback server through the real client and then through the
 * mapping that turns a response into an AppError. The table pins how the status, the error code in
 * the body and its message decide the final code and detail. A second test covers the error made
 * when an answer arrives but can't be read as expected.
 */
#include <gtest/gtest.h>

#include "cloud/api.h"
#include "unit/cloud/cloud_fixture.h"

namespace kestrova {
namespace {

using test::CloudRoute;
using test::CloudTest;
using test::ScriptedAnswer;

class FailedAnswer : public CloudTest {};

// Replaces the reason phrase that answer_with chose, so a case can send one that differs from the
// standard text.
ScriptedAnswer scripted(int status, std::string reason, std::string body) {
    ScriptedAnswer answer = test::answer_with(status, std::move(body));
    answer.reason = std::move(reason);
    return answer;
}

TEST_F(FailedAnswer, MapsToTheErrorCodesOverRealHttp) {
    struct Case {
        int status;
        std::string reason;  // sent instead of the standard phrase; never used
        std::string body;
        ErrorCode code;
        std::string detail;
    };
    // Known codes and plain 4xx messages keep the server's text. The other rows build the detail
    // from the status, its standard phrase and the error code, so with no code it ends in a space.
    // A repeated key, trailing text or a wrongly typed field makes the body count as unreadable,
    // while a two-element array is read as code and message. Codes are case-sensitive:
    // QUOTA_EXCEEDED falls back to Server.
    const std::vector<Case> cases = {
        {429, "Slow Down", R"({"error":"daily_limit_reached","message":"Come back tomorrow"})",
         ErrorCode::DailyLimit, "Come back tomorrow"},
        {403, "", R"({"error":"quota_exceeded"})", ErrorCode::QuotaExceeded, ""},
        {500, "Oops", R"({"error":"upload_failed","message":"disk full"})",
         ErrorCode::ServerUnavailable, "the API answered 500 Internal Server Error upload_failed"},
        {422, "", R"({"message":"Wrong password"})", ErrorCode::Server, "Wrong password"},
        {422, "Nope", R"({"error":"weird_code"})", ErrorCode::ServerUnavailable,
         "the API answered 422 Unprocessable Entity weird_code"},
        {502, "Bad Gateway Indeed", "<html><body>bad gateway</body></html>",
         ErrorCode::ServerUnavailable, "the API answered 502 Bad Gateway "},
        {502, "", "", ErrorCode::ServerUnavailable, "the API answered 502 Bad Gateway "},
        {500, "", R"({"error":null,"message":null,"other":1})", ErrorCode::ServerUnavailable,
         "the API answered 500 Internal Server Error "},
        {500, "", R"({"message":"a","message":"b"})", ErrorCode::ServerUnavailable,
         "the API answered 500 Internal Server Error "},
        {500, "", R"({"message":"a"} x)", ErrorCode::ServerUnavailable,
         "the API answered 500 Internal Server Error "},
        {500, "", R"({"error":5})", ErrorCode::ServerUnavailable,
         "the API answered 500 Internal Server Error "},
        {429, "", R"(["quota_exceeded", "Full"])", ErrorCode::QuotaExceeded, "Full"},
        {401, "", R"({"error":"QUOTA_EXCEEDED","message":"m"})", ErrorCode::Server, "m"},
        {599, "Custom", "", ErrorCode::ServerUnavailable,
         "the API answered 599 <unknown status code> "},
    };
    for (const auto& c : cases) {
        server.answer(CloudRoute::Me, scripted(c.status, c.reason, c.body));
        auto sent =
            send_api_request(app, HttpRequest{"GET", api_base_url(app) + "/api/auth/me", {}, {}});
        // An error status still counts as a delivered answer here; mapping it is the separate step
        // below.
        ASSERT_TRUE(sent) << c.body;
        ASSERT_EQ(sent->status, c.status);
        const AppError error = api_error_from_response(*sent);
        EXPECT_EQ(error.code, c.code) << c.body;
        EXPECT_EQ(error.detail, c.detail) << c.body;
        EXPECT_EQ(error.path, std::nullopt);
    }
}

TEST(UnexpectedAnswer, NamesTheReadersComplaint) {
    const AppError error = unexpected_answer_error("missing field `id`");
    EXPECT_EQ(error.code, ErrorCode::ServerUnavailable);
    EXPECT_EQ(error.detail, "unexpected answer: missing field `id`");
}

}  // namespace
}  // namespace kestrova
