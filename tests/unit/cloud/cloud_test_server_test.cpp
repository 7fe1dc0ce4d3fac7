// The test server must really do what the cloud tests rely on: send the scripted reason
// phrase, drop a connection without a byte, and keep the request head as it was sent.

#include "support/cloud_test_server.h"

#include <httplib.h>

#include <gtest/gtest.h>

namespace kestrova::test {
namespace {

TEST(CloudTestServerItself, SendsACustomReasonPhraseAndDropsWhenAsked) {
    CloudTestServer server;
    ScriptedAnswer not_today = answer_with(502, "x");
    not_today.reason = "Not Today";
    server.answer(CloudRoute::Me, not_today);
    server.answer(CloudRoute::Me, answer_with_fault(Fault::DropConnection));
    httplib::Client client("127.0.0.1", server.port());
    const auto custom = client.Get("/api/auth/me");
    ASSERT_TRUE(custom);
    EXPECT_EQ(custom->status, 502);
    EXPECT_EQ(custom->reason, "Not Today");
    EXPECT_EQ(custom->body, "x");
    EXPECT_FALSE(client.Get("/api/auth/me"));
}

TEST(CloudTestServerItself, KeepsTheRequestHeadAsSent) {
    CloudTestServer server;
    httplib::Client client("127.0.0.1", server.port());
    ASSERT_TRUE(client.Get("//api/auth/me?x=%2F", httplib::Headers{{"Zeta", "1"}, {"alpha", "2"}}));
    const auto request = server.requests(CloudRoute::Me).at(0);
    EXPECT_EQ(request.target, "//api/auth/me?x=%2F");
    EXPECT_EQ(request.header("ALPHA"), "2");
    EXPECT_TRUE(request.header("Zeta"));
}

}  // namespace
}  // namespace kestrova::test
