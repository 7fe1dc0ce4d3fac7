/*
 * Follows an update check from the configured endpoint to the places its result shows: the return
 * value, the pending offer kept in App, the log, the event sent to windows and the command's
 * answer. A local server plays the update service; a scripted answer serves one request, after
 * which it falls back to 204, meaning no update. A check that gets a usable answer replaces the
 * pending offer or empties it, while a failed or skipped check leaves it as it was. The later
 * fixtures run the same check from a start-up timer and through the command dispatcher, both on a
 * task runtime.
 */
#include "updates/update_check.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "cloud/account_token.h"
#include "commands/command_list.h"
#include "commands/dispatcher.h"
#include "events/events.h"
#include "system/tasks.h"
#include "unit/updates/update_fixture.h"
#include "updates/semantic_version.h"
#include "updates/updater.h"
#include "updates/updater_settings.h"

namespace kestrova {
namespace {

using test::answer_with;
using test::CloudRoute;
using test::offer_answer;
using test::UpdatesTest;

// Stored before a check to show what the check did to it: its version and address differ from
// those the server offers, so kept, replaced and emptied can be told apart.
const UpdateOffer kKept{"0.1.99", "kept", "https://example.com/k", "sig"};

TEST(UpdaterSection, GivesTheFirstEndpointAndAKeyOnlyWhenItIsText) {
    const std::string endpoint = "https://api.example/api/updates/{{target}}";
    struct Case {
        nlohmann::json section;
        std::optional<std::string> pubkey;
        std::string endpoint;
    };
    // A key that is not text counts as missing, but a blank one is passed on as it is; the check
    // itself later treats blank as no key. Of several endpoints the first is taken, and without
    // any the endpoint is empty.
    const Case cases[] = {
        {nullptr, std::nullopt, ""},
        {nlohmann::json::object(), std::nullopt, ""},
        {{{"endpoints", {endpoint, "https://other"}}}, std::nullopt, endpoint},
        {{{"pubkey", 7}}, std::nullopt, ""},
        {{{"pubkey", nullptr}}, std::nullopt, ""},
        {{{"pubkey", "  "}}, "  ", ""},
        {{{"pubkey", "key"}, {"endpoints", {endpoint}}}, "key", endpoint},
    };
    for (const auto& c : cases) {
        const auto settings = updater_settings_from_section(c.section);
        EXPECT_EQ(settings.pubkey, c.pubkey) << c.section;
        EXPECT_EQ(settings.endpoint, c.endpoint) << c.section;
    }
    // The running version filled in here, 0.1.21, is the one the offers below are compared with.
    EXPECT_EQ(update_endpoint_url("https://h/api/updates/{{target}}/{{arch}}/{{current_version}}"),
              "https://h/api/updates/linux/x86_64/0.1.21");
}

TEST(SemanticVersions, OrderAsReleasesArePrecededByTheirPreReleases) {
    // Neighbours differ by one rule each: 3 < 21 and 2 < 11 compare as numbers, not text; "alpha"
    // precedes the longer "alpha.1"; a numeric part precedes a word, so "alpha.1" < "alpha.beta";
    // and "rc.1" precedes the release itself.
    const char* ascending[] = {
        "0.1.3",        "0.1.21",        "0.2.0-alpha", "0.2.0-alpha.1", "0.2.0-alpha.beta",
        "0.2.0-beta.2", "0.2.0-beta.11", "0.2.0-rc.1",  "0.2.0",         "0.10.0",
        "1.0.0"};
    for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
        const auto lower = parse_semantic_version(ascending[i]);
        const auto higher = parse_semantic_version(ascending[i + 1]);
        ASSERT_TRUE(lower && higher) << ascending[i] << " " << ascending[i + 1];
        EXPECT_TRUE(compare_versions(*lower, *higher) < 0)
            << ascending[i] << " " << ascending[i + 1];
        EXPECT_TRUE(compare_versions(*higher, *lower) > 0) << ascending[i];
    }
    // Build metadata after the plus is read but has no weight in the order.
    EXPECT_TRUE(compare_versions(*parse_semantic_version("0.2.0+build.5"),
                                 *parse_semantic_version("0.2.0")) == 0);
    // Covers missing, extra and empty parts, leading zeros, stray characters at either end, and a
    // number too large for 64 bits: twenty nines exceed 2^64 - 1, about 1.8 * 10^19.
    for (const char* refused :
         {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "v1.2.3", "1.2.3-", "1.2.3-01",
          "1.2.3-a..b", "1.2.3+", "-1.2.3", "1.2.3 ", "99999999999999999999.0.0"}) {
        EXPECT_FALSE(parse_semantic_version(refused)) << refused;
    }
}

class UpdateCheck : public UpdatesTest {
  protected:
    Result<std::optional<UpdateInfo>, AppError> check() {
        return check_for_update(app, *app.pending_update);
    }
    std::optional<UpdateOffer> pending() { return pending_offer(*app.pending_update); }
};

TEST_F(UpdateCheck, WithoutAUsableKeyNothingIsSentAndThePendingUpdateStays) {
    // A missing key, an empty one and one of white space all switch the check off. That is a
    // success without an update, not an error, and the offer found earlier survives it.
    for (const auto& key : {std::optional<std::string>(), std::optional<std::string>(""),
                            std::optional<std::string>(" \t\n ")}) {
        app.updater.pubkey = key;
        store_check_outcome(*app.pending_update, kKept);
        const auto checked = check();
        ASSERT_TRUE(checked);
        EXPECT_EQ(*checked, std::nullopt);
        EXPECT_EQ(pending(), kKept);
    }
    EXPECT_EQ(log_count("INFO [update] no public key in this build; not checking"), 3u);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(UpdateCheck, AnswersTheEndpointsWordAndKeepsIt) {
    struct Case {
        const char* name;
        test::ScriptedAnswer answer;
        std::optional<UpdateInfo> info;
    };
    // An offer counts only if its version is above the running 0.1.21. The last row is below it
    // because a pre-release comes before its release. Null notes and absent notes give the same
    // result.
    const Case cases[] = {
        {"204", answer_with(204), std::nullopt},
        {"0.2.0 with notes", offer_answer("0.2.0", {{"notes", "Faster"}}),
         UpdateInfo{"0.2.0", "Faster"}},
        {"0.2.0 without notes", offer_answer("0.2.0"), UpdateInfo{"0.2.0", std::nullopt}},
        {"0.2.0 with null notes", offer_answer("0.2.0", {{"notes", nullptr}}),
         UpdateInfo{"0.2.0", std::nullopt}},
        {"the running version", offer_answer("0.1.21"), std::nullopt},
        {"an older one", offer_answer("0.1.3"), std::nullopt},
        {"a pre-release of the running one", offer_answer("0.1.21-rc.1"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stored anew each round, so that a result of "no update" is seen to empty the pending
        // offer rather than find it empty.
        store_check_outcome(*app.pending_update, kKept);
        server.answer(CloudRoute::Updates, c.answer);
        const auto checked = check();
        ASSERT_TRUE(checked) << checked.error().detail;
        EXPECT_EQ(*checked, c.info);
        const auto kept = pending();
        if (c.info) {
            ASSERT_TRUE(kept);
            EXPECT_EQ(kept->version, c.info->version);
            EXPECT_EQ(kept->notes, c.info->notes);
            // The kept offer has the address and signature, which the returned UpdateInfo lacks. A
            // plain http address is accepted here because it is on the loopback; the same scheme
            // on another host is refused in the next test.
            EXPECT_EQ(kept->url, "http://127.0.0.1:1/download/k");
            EXPECT_EQ(kept->signature, "sig");
        } else {
            EXPECT_EQ(kept, std::nullopt);
        }
    }
    // Up to date are the 204, the running version, the older one and the pre-release; the three
    // 0.2.0 rows make the other count.
    EXPECT_EQ(log_count("INFO [update] up to date"), 4u);
    EXPECT_EQ(log_count("INFO [update] 0.2.0 is available"), 3u);
    EXPECT_EQ(log_count("ERROR"), 0u);
}

TEST_F(UpdateCheck, AFailedCheckIsAnUpdateCheckErrorAndLeavesThePendingUpdate) {
    struct Case {
        const char* name;
        test::ScriptedAnswer answer;
        std::string detail;
    };
    // The details give the position where reading stopped: the second body is 43 characters long,
    // and the missing signature is noticed at its closing brace, hence column 43.
    const Case cases[] = {
        {"an unreadable version", offer_answer("0.2"),
         "unreadable update answer: invalid value: \"0.2\" is not a semantic version at line 1 "
         "column 68"},
        {"no signature", answer_with(200, R"({"version":"0.2.0","url":"https://e.com/k"})"),
         "unreadable update answer: missing field `signature` at line 1 column 43"},
        {"a 500", answer_with(500, "oops"), "the update server answered 500"},
        {"a 200 that is not JSON", answer_with(200, "<html>"),
         "unreadable update answer: expected value at line 1 column 1"},
        {"a plain address elsewhere", offer_answer("0.2.0", {}, "http://example.com/k"),
         "the update address http://example.com/k is not allowed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store_check_outcome(*app.pending_update, kKept);
        server.answer(CloudRoute::Updates, c.answer);
        const auto checked = check();
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().code, ErrorCode::UpdateCheck);
        EXPECT_EQ(checked.error().path, std::nullopt);
        EXPECT_EQ(checked.error().detail, c.detail);
        // Unlike a 204, a failure says nothing about whether the earlier offer still stands, so it
        // is left in place.
        EXPECT_EQ(pending(), kKept);
    }
    app.updater.endpoint.clear();
    const auto unconfigured = check();
    ASSERT_FALSE(unconfigured);
    EXPECT_EQ(unconfigured.error().detail, "no update endpoint is configured");
    // As many requests as table rows: the check without an endpoint failed before sending
    // anything.
    EXPECT_EQ(server.count(CloudRoute::Updates), std::size(cases));

    app.updater.endpoint =
        fmt::format("http://127.0.0.1:{}{}", test::refused_port(), test::kUpdatePath);
    const auto down = check();
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error().code, ErrorCode::UpdateCheck);
    // What follows the prefix is the connection's own error text, so it is not compared.
    EXPECT_TRUE(down.error().detail.starts_with("the update server cannot be reached: "))
        << down.error().detail;
}

TEST_F(UpdateCheck, SendsItsThreeHeadersInOrderToTheConfiguredEndpointAndNeverTheToken) {
    // The token can be written only once the data folder exists. It is stored so that a check
    // which did send it would show up as an extra header below.
    std::filesystem::create_directories(app.folders.data);
    auto blob = protect_account_token(app, "secret-token");
    ASSERT_TRUE(blob);
    ASSERT_TRUE(write_account_token(app, *blob));
    // The cloud API's address variable points elsewhere; the update endpoint stays.
    app.env["KESTROVA_API_URL"] = fmt::format("http://127.0.0.1:{}", test::refused_port());
    ASSERT_TRUE(check());

    // Without a usable data folder there is no identity: the header is left out, silently.
    app.folders.data = dir / "a-file";
    // A plain file now stands where the data folder should be, so no install identity can be read
    // or created under it.
    test::write_file(app.folders.data, "not a folder");
    ASSERT_TRUE(check());

    const auto requests = server.requests(CloudRoute::Updates);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/api/updates/linux/x86_64/0.1.21");
    EXPECT_EQ(requests[0].method, "GET");
    // The whole list is compared, not just searched, so an added header or a changed order fails
    // the test.
    EXPECT_EQ(
        requests[0].program_header_names(),
        (std::vector<std::string>{"X-Kestrova-Version", "Accept-Language", "X-Kestrova-Install"}));
    EXPECT_EQ(requests[0].header("X-Kestrova-Version"), "0.1.21");
    EXPECT_EQ(requests[0].header("Accept-Language"), "ru");
    EXPECT_EQ(requests[0].header("X-Kestrova-Install")->size(), 64u);
    EXPECT_EQ(requests[1].program_header_names(),
              (std::vector<std::string>{"X-Kestrova-Version", "Accept-Language"}));
    EXPECT_EQ(log_count("ERROR [update]"), 0u);
}

TEST_F(UpdateCheck, ALaterCheckFindingNothingEmptiesWhatAnEarlierOneFound) {
    server.answer(CloudRoute::Updates, offer_answer("0.2.0"));
    ASSERT_TRUE(check());
    ASSERT_TRUE(pending());
    ASSERT_TRUE(check());  // the default answer: 204
    EXPECT_EQ(pending(), std::nullopt);
}

TEST_F(UpdateCheck, OfTwoOverlappingChecksTheOneThatEndsLastDecides) {
    auto held = offer_answer("0.2.0");
    // The server records the request but keeps its answer back until release().
    held.hold = true;
    server.answer(CloudRoute::Updates, held);
    auto slow = std::async(std::launch::async, [this] { return check(); });
    // Without this wait the second check could arrive first and take the held answer, leaving the
    // slow one with the 204.
    ASSERT_TRUE(server.wait_for(CloudRoute::Updates, 1));
    ASSERT_TRUE(check());  // 204, while the first one waits
    EXPECT_EQ(pending(), std::nullopt);
    // Must come before slow.get(), which would otherwise wait for an answer that is still held.
    // The first check then stores its offer over the emptied state, although it began earlier.
    server.release();
    ASSERT_TRUE(slow.get());
    ASSERT_TRUE(pending());
    EXPECT_EQ(pending()->version, "0.2.0");
}

TEST(UpdateCheckOverTls, ReadsTheOfferFromAnHttpsEndpoint) {
    test::TempDir dir;
    test::CloudTestServer tls(test::CloudTestServer::Options{.https = true});
    App app;
    app.folders.data = dir / "data";
    app.folders.config_home = dir / "config";
    // The test server's certificate is given as the authority to trust; without it the TLS
    // handshake would be refused.
    app.cloud.ca_file = tls.certificate_file();
    app.updater.endpoint = tls.base_url() + test::kUpdatePath;
    app.updater.pubkey = "key";
    tls.answer(CloudRoute::Updates, offer_answer("0.2.0", {{"notes", "n"}}, "https://127.0.0.1/k"));
    const auto checked = check_for_update(app, *app.pending_update);
    ASSERT_TRUE(checked) << checked.error().detail;
    EXPECT_EQ(*checked, (UpdateInfo{"0.2.0", "n"}));
    ASSERT_EQ(tls.count(CloudRoute::Updates), 1u);
    EXPECT_EQ(tls.requests(CloudRoute::Updates)[0].target, "/api/updates/linux/x86_64/0.1.21");
}

class StartupUpdateCheck : public UpdatesTest {
  protected:
    StartupUpdateCheck() { app.tasks = &runtime; }
    // The runtime is ended before this class's members and the base's app and shell are destroyed,
    // so no check is left running on them.
    ~StartupUpdateCheck() override { runtime.shut_down(); }

    // The start-up check with no delay, run until its last log line `outcome` is written.
    void run_startup_check(const std::string& outcome) {
        // This only sets a timer in the shell; the check begins when fire_timers() runs it, which
        // is why one pending timer is expected first.
        spawn_update_check(app, std::chrono::milliseconds(0));
        ASSERT_EQ(shell.pending_timers(),
                  (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(0)}));
        ASSERT_EQ(shell.fire_timers(), 1u);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The check runs on another thread, so its log line is polled for every 10 ms, for at most
        // 20 s. A timeout is caught by the count after the loop, which prints the log.
        while (log_count(outcome) == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(log_count(outcome), 1u) << log_text();
        // The line about a found update is written by the check itself, before the announcement
        // goes out. Callers therefore read the emitted events after the runtime has ended, and
        // each run needs a runtime that has not been shut down.
        ASSERT_TRUE(app.tasks->shut_down());
    }

    TaskRuntime runtime;
};

TEST_F(StartupUpdateCheck, AnnouncesAFoundUpdateToEveryWindow) {
    server.answer(CloudRoute::Updates, offer_answer("0.2.0"));
    run_startup_check("INFO [update] 0.2.0 is available");
    const auto emitted = shell.emitted();
    ASSERT_EQ(emitted.size(), 1u);
    // No label means the event is addressed to all windows instead of a single one.
    EXPECT_EQ(emitted[0].label, std::nullopt);
    EXPECT_EQ(emitted[0].event, kUpdateAvailableEvent);
    EXPECT_EQ(emitted[0].payload.dump(), R"({"version":"0.2.0","notes":null})");
}

TEST_F(StartupUpdateCheck, AnAnnouncementThatFailsIsLoggedAndTheUpdateStaysPending) {
    server.answer(CloudRoute::Updates, offer_answer("0.2.0", {{"notes", "n"}}));
    // The announcement comes after the offer is stored, so a shell that cannot emit does not lose
    // the update.
    shell.fail("emit", "no windows");
    run_startup_check("ERROR [update] could not announce: no windows");
    ASSERT_TRUE(pending_offer(*app.pending_update));
    EXPECT_EQ(pending_offer(*app.pending_update)->version, "0.2.0");
}

TEST_F(StartupUpdateCheck, AFailedCheckIsOnlyInformation) {
    app.updater.endpoint =
        fmt::format("http://127.0.0.1:{}{}", test::refused_port(), test::kUpdatePath);
    // The same failure that the command returns as an error is logged here as INFO, with its code
    // in brackets; the text after the prefix varies with the system.
    run_startup_check(
        "INFO [update] check failed: [UpdateCheck] the update server cannot be reached: ");
    EXPECT_TRUE(shell.emitted().empty());
    EXPECT_EQ(log_count("ERROR"), 0u);
}

TEST_F(StartupUpdateCheck, UpToDateOrWithoutAKeyNothingIsAnnounced) {
    run_startup_check("INFO [update] up to date");
    app.updater.pubkey.reset();
    // The first run shut its runtime down, so the second gets a fresh one.
    TaskRuntime again;
    app.tasks = &again;
    run_startup_check("INFO [update] no public key in this build; not checking");
    EXPECT_TRUE(shell.emitted().empty());
    // The one request is from the first run; without a key the second sent none.
    EXPECT_EQ(server.count(CloudRoute::Updates), 1u);
}

class UpdateCommands : public UpdatesTest {
  protected:
    // The dispatcher hands its background work to this function, which puts it on the runtime; a
    // task the runtime refuses fails the test here instead of leaving call() without an
    // explanation.
    UpdateCommands()
        : commands(app, [this](std::function<void()> task) {
              EXPECT_TRUE(runtime.spawn(std::move(task)));
          }) {
        app.tasks = &runtime;
        register_all_commands(commands);
    }
    ~UpdateCommands() override { runtime.shut_down(); }

    std::pair<bool, std::string> call(const std::string& name) {
        // Shared, because a promise cannot be copied while the callback that holds it may be, and
        // because the answer can arrive on another thread. call() then blocks until the command
        // has responded.
        auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
        auto answered = answer->get_future();
        commands.invoke(Invocation{name, "main", nlohmann::json::object()},
                        Responder([answer](bool ok, std::string body) {
                            answer->set_value({ok, std::move(body)});
                        }));
        return answered.get();
    }

    TaskRuntime runtime;
    Dispatcher commands;
};

TEST_F(UpdateCommands, TheCheckAnswersTheUpdateNullOrItsError) {
    using Answer = std::pair<bool, std::string>;
    server.answer(CloudRoute::Updates, offer_answer("0.2.0", {{"notes", "Fixes"}}));
    EXPECT_EQ(call("check_for_update_command"),
              (Answer{true, R"({"version":"0.2.0","notes":"Fixes"})"}));
    // The scripted offer is used up, so this check gets the 204 and answers null.
    EXPECT_EQ(call("check_for_update_command"), (Answer{true, "null"}));
    server.answer(CloudRoute::Updates, answer_with(503));
    // A failed check answers with ok false and the error as JSON; the error has no path, and the
    // object leaves that field out.
    EXPECT_EQ(
        call("check_for_update_command"),
        (Answer{false, R"({"code":"update-check","detail":"the update server answered 503"})"}));
    app.updater.pubkey.reset();
    EXPECT_EQ(call("check_for_update_command"), (Answer{true, "null"}));
    // The offer, the 204 and the 503 took one request each; the call without a key added none.
    EXPECT_EQ(server.count(CloudRoute::Updates), 3u);
}

}  // namespace
}  // namespace kestrova
