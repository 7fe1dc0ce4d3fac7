/*
 * Checks the one function that sends API requests: which headers it adds, which address it uses
 * and which outcomes count as errors. A test builds a bare request, sends it to a scripted server
 * and looks at what arrived. Any HTTP status that arrives is handed back as a result, redirects
 * included, while whatever prevents a complete answer gives the Network error. The last two tests
 * cover helpers that need no server: the encoding of path segments and the text for a status.
 */
#include "cloud/api.h"

#include <gtest/gtest.h>

#include "cloud/account_token.h"
#include "http/http_status.h"
#include "settings/settings_file.h"
#include "unit/cloud/cloud_fixture.h"

namespace kestrova {
namespace {

using test::CloudRoute;
using test::CloudTest;
using test::CloudTestServer;
using test::ScriptedAnswer;

// Carries no headers, so those the server sees were added on sending. The base address is looked
// up at each call, which lets a test change it between two requests.
HttpRequest get_me(App& app) {
    return HttpRequest{"GET", api_base_url(app) + "/api/auth/me", {}, {}};
}

// Stores the token directly, without a sign-in, because a sign-in refuses a token with a line
// break inside and one test needs exactly that.
void store_token(App& app, const std::string& token) {
    std::filesystem::create_directories(app.folders.data);
    auto blob = protect_account_token(app, token);
    ASSERT_TRUE(blob);
    ASSERT_TRUE(write_account_token(app, *blob));
}

class ApiRequest : public CloudTest {};

TEST_F(ApiRequest, SendsTheCommonHeadersInOrderAndTheBearerTokenOnlyWhenSignedIn) {
    // Sent before a token is stored, to have a signed-out request to compare with.
    ASSERT_TRUE(send_api_request(app, get_me(app)));
    store_token(app, "secret-token\n");
    ASSERT_TRUE(send_api_request(app, get_me(app)));

    const auto requests = server.requests(CloudRoute::Me);
    ASSERT_EQ(requests.size(), 2u);
    const auto& signed_out = requests[0];
    const auto& signed_in = requests[1];
    EXPECT_EQ(
        signed_out.program_header_names(),
        (std::vector<std::string>{"X-Kestrova-Install", "X-Kestrova-Version", "Accept-Language"}));
    // Authorization comes last, after the three headers that are sent in both states.
    EXPECT_EQ(signed_in.program_header_names(),
              (std::vector<std::string>{"X-Kestrova-Install", "X-Kestrova-Version",
                                        "Accept-Language", "Authorization"}));
    EXPECT_EQ(signed_out.header_count("Authorization"), 0u);
    EXPECT_EQ(signed_in.header("Authorization"), "Bearer secret-token");
    EXPECT_EQ(signed_in.header("X-Kestrova-Version"), "0.1.21");
    // No settings were saved, so this is the default language.
    EXPECT_EQ(signed_in.header("Accept-Language"), "ru");
    EXPECT_EQ(signed_in.header("User-Agent"), "Kestrova/0.1.21");
    // The install identity is made once and reused: both requests carry the same 64 characters.
    EXPECT_EQ(signed_in.header("X-Kestrova-Install"), signed_out.header("X-Kestrova-Install"));
    EXPECT_EQ(signed_in.header("X-Kestrova-Install")->size(), 64u);
    EXPECT_EQ(log_text().find("secret-token"), std::string::npos);
}

TEST_F(ApiRequest, AHeaderValueThatWouldSplitTheRequestIsNeverSent) {
    // Trimming removes blanks at the ends only, so this break reaches the header value and would
    // start a header line of its own.
    store_token(app, "tok\r\nX-Injected: 1");
    const auto sent = send_api_request(app, get_me(app));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().code, ErrorCode::Network);
    // The error text must not repeat the token, since details can end up in front of a user or in
    // a log.
    EXPECT_EQ(sent.error().detail.find("tok"), std::string::npos);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ApiRequest, SendsTheLanguageOfTheSettings) {
    std::filesystem::create_directories(app.folders.data);
    CaptureSettings settings = default_capture_settings(AppLocale::Uk);
    ASSERT_TRUE(save_settings(app, settings));
    ASSERT_TRUE(send_api_request(app, get_me(app)));
    // Settings that cannot be parsed must not stop a request; the language falls back to the
    // default.
    test::write_file(app.folders.data / "settings.json", "{ not json");
    ASSERT_TRUE(send_api_request(app, get_me(app)));
    // The file has to go first, as no directory can be created where a file exists. A directory at
    // this path then stands for settings that cannot be read at all.
    std::filesystem::remove(app.folders.data / "settings.json");
    std::filesystem::create_directories(app.folders.data / "settings.json");
    ASSERT_TRUE(send_api_request(app, get_me(app)));
    const auto requests = server.requests(CloudRoute::Me);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].header("Accept-Language"), "uk");
    EXPECT_EQ(requests[1].header("Accept-Language"), "ru");
    EXPECT_EQ(requests[2].header("Accept-Language"), "ru");
}

TEST_F(ApiRequest, UsesTheBaseAddressExactlyAsSet) {
    // The base ends in a slash and the path begins with one, and nothing merges them, so the
    // target becomes "//api/auth/me".
    app.env["KESTROVA_API_URL"] = server.base_url() + "/";
    ASSERT_TRUE(send_api_request(app, get_me(app)));
    ASSERT_EQ(server.count(CloudRoute::Me), 1u);
    EXPECT_EQ(server.requests(CloudRoute::Me)[0].target, "//api/auth/me");

    // The variable takes precedence over the built-in address, which is used once the variable is
    // gone.
    app.env.erase("KESTROVA_API_URL");
    app.cloud.built_in_api_url = server.base_url();
    ASSERT_TRUE(send_api_request(app, get_me(app)));
    EXPECT_EQ(server.requests(CloudRoute::Me)[1].target, "/api/auth/me");
}

TEST_F(ApiRequest, AnAddressThatIsNoUrlGivesNetworkAndSendsNothing) {
    // The second address names the running server but lacks a scheme. Were a scheme filled in by
    // guessing, the request would arrive and the final check would see it.
    for (const std::string& base : {std::string(""), "127.0.0.1:" + std::to_string(server.port()),
                                    std::string("file:///tmp"), std::string("ftp://127.0.0.1:1")}) {
        app.env["KESTROVA_API_URL"] = base;
        const auto sent = send_api_request(app, get_me(app));
        ASSERT_FALSE(sent) << base;
        EXPECT_EQ(sent.error().code, ErrorCode::Network) << base;
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ApiRequest, AClosedPortGivesNetwork) {
    app.env["KESTROVA_API_URL"] = "http://127.0.0.1:" + std::to_string(test::refused_port());
    const auto sent = send_api_request(app, get_me(app));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().code, ErrorCode::Network);
    EXPECT_FALSE(sent.error().detail.empty());
}

TEST_F(ApiRequest, HandsBackAnyStatusWithoutFollowingRedirects) {
    auto redirect = test::answer_with(307, "{}");
    // The target is another route of the same server, so following the redirect would raise the
    // total count to 2.
    redirect.headers = {{"Location", "/api/auth/login"}};
    server.answer(CloudRoute::Me, redirect);
    const auto sent = send_api_request(app, get_me(app));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->status, 307);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ApiRequest, TransportFaultsGiveNetwork) {
    server.answer(CloudRoute::Me, test::answer_with_fault(test::Fault::DropConnection));
    server.answer(CloudRoute::Me,
                  test::answer_with_fault(test::Fault::CloseMidBody, R"({"user":"x"})"));
    // One byte over the cap. The status is 200, so the size alone makes this answer fail.
    server.answer(CloudRoute::Me, test::answer_with(200, std::string(kMaxAnswerBytes + 1, ' ')));
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto sent = send_api_request(app, get_me(app));
        ASSERT_FALSE(sent) << attempt;
        EXPECT_EQ(sent.error().code, ErrorCode::Network) << attempt;
    }
}

TEST_F(ApiRequest, AStalledAnswerEndsAfterTheInactivityTimeOut) {
    // Shortened so that the test does not wait for the regular time-out.
    app.cloud.timeouts.api = std::chrono::seconds(1);
    server.answer(CloudRoute::Me, test::answer_with_fault(test::Fault::Stall));
    const auto sent = send_api_request(app, get_me(app));
    // Lets the stalled answer go before the first ASSERT, which could otherwise leave the test
    // with the server still holding it.
    server.release();
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().code, ErrorCode::Network);
}

TEST(ApiRequestOverTls, TrustsTheGivenCertificateAndNothingElse) {
    test::TempDir dir;
    // Needs a server with HTTPS, so the app is set up by hand instead of through the fixture.
    CloudTestServer tls(CloudTestServer::Options{.https = true});
    App app;
    app.folders.data = dir / "data";
    app.folders.config_home = dir / "config";
    app.env["KESTROVA_API_URL"] = tls.base_url();

    // Tried first without the certificate. The count of 1 at the end shows that this attempt
    // delivered no request.
    const auto untrusted = send_api_request(app, get_me(app));
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().code, ErrorCode::Network);

    app.cloud.ca_file = tls.certificate_file();
    const auto trusted = send_api_request(app, get_me(app));
    ASSERT_TRUE(trusted) << trusted.error().detail;
    EXPECT_EQ(trusted->status, 200);
    ASSERT_EQ(tls.count(CloudRoute::Me), 1u);
    EXPECT_TRUE(tls.requests(CloudRoute::Me)[0].header("X-Kestrova-Install"));
}

TEST(PathSegments, AreEncodedSoThatTheyCannotChangeTheTarget) {
    EXPECT_EQ(encode_path_segment("abc-1._~Z"), "abc-1._~Z");
    EXPECT_EQ(encode_path_segment("a/b?c#d e"), "a%2Fb%3Fc%23d%20e");
    // A segment that is just one or two dots would be read as a step within the path, so its dots
    // are encoded; dots inside a longer segment, as in the first check, stay.
    EXPECT_EQ(encode_path_segment(".."), "%2E%2E");
    EXPECT_EQ(encode_path_segment("."), "%2E");
    // Encoding works on UTF-8 bytes, so this one letter gives two escapes.
    EXPECT_EQ(encode_path_segment("я"), "%D1%8F");
}

TEST(ReasonPhrases, AreTheStandardOnes) {
    EXPECT_EQ(status_with_reason(503), "503 Service Unavailable");
    EXPECT_EQ(status_with_reason(422), "422 Unprocessable Entity");
    // A code without a standard phrase gets a fixed placeholder, not an empty text.
    EXPECT_EQ(status_with_reason(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace kestrova
