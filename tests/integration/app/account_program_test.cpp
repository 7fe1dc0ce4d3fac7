// The real program's account and feedback panels on an X server of the test's own, against the
// loopback cloud server: a sign-in is toasted with the uploads it claimed and lasts over a
// restart, a sign-out leaves the last address in the form, an expired session ends in the
// sign-in form, a sign-out works with the service gone, and a problem report carries the log's
// tail only when asked to. The controls are pressed inside the page (through WebKit's
// inspector), so each press reaches the panel's own handlers.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "../services/child_process.h"
#include "page_driver.h"
#include "page_inspector.h"
#include "program_on_screen.h"
#include "support/cloud_test_server.h"
#include "system/log.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::CloudRoute;
using test::script_text;

// The quotes and the character outside ASCII make the login request prove its JSON escaping and
// its UTF-8.
constexpr const char* kPassword = "correct horse \"battery\" 🐎";
constexpr const char* kEmailField = ".account-form input[name=email]";
constexpr const char* kPasswordField = ".account-form input[name=password]";

// The token goes into the JSON unescaped, so it must hold no quote or backslash. A claimed count
// of 3 ends the body with "claimedUploads":3.
std::string sign_in_answer(const std::string& token, bool verified, int claimed) {
    return R"({"token":")" + token +
           R"(","user":{"name":"Olena Kovalenko","email":"olena@example.com","emailVerified":)" +
           (verified ? "true" : "false") + R"(},"claimedUploads":)" + std::to_string(claimed) + "}";
}

// One data folder serves every start() and stop() of a test, which is how a later run finds the
// session or the address an earlier one stored.
class AccountProgram : public test::ProgramOnScreen {
  protected:
    void SetUp() override {
        ProgramOnScreen::SetUp();
        write_settings(test::kSaveLocallySettings);
    }
    void TearDown() override {
        // No password and no token in the log, whatever happened.
        const std::string log = log_text();
        EXPECT_EQ(log.find(kPassword), std::string::npos);
        // The common prefix of the tokens the tests hand out, so one search covers them all.
        EXPECT_EQ(log.find("tok-program"), std::string::npos);
        ProgramOnScreen::TearDown();
    }

    // Starts the program with an inspector on its page and the loopback server as its cloud.
    void start() {
        // Made before the process, whose environment it supplies; connecting has to wait until
        // that process runs. Each start gets a new inspector.
        page = std::make_unique<test::PageInspector>();
        running = std::make_unique<test::ChildProcess>(
            command({page->environment(), "KESTROVA_API_URL=" + cloud_url}));
        // A failed ASSERT leaves only this method, so callers wrap start() in
        // ASSERT_NO_FATAL_FAILURE to end the test as well.
        ASSERT_TRUE(running->started());
        ASSERT_TRUE(page->connect()) << log_text();
    }
    void stop() {
        running->send_signal(SIGTERM);
        // Waiting for the exit keeps two runs from overlapping on the same data folder.
        EXPECT_TRUE(running->wait().has_value());
        running.reset();
    }

    bool wait_for(const std::string& condition) const {
        return test::wait_in_page(*page, condition);
    }
    void press(const std::string& selector) const { test::press_in_page(*page, selector); }
    void type(const std::string& selector, const std::string& text) const {
        test::type_in_page(*page, selector, text);
    }
    bool toast_shown(const std::string& text) const { return test::toast_shown(*page, text); }
    bool section_shows(const std::string& text) const {
        return wait_for("document.querySelector('.settings-content').innerText.includes(" +
                        script_text(text) + ")");
    }

    // Settings, then the sidebar's Account (5th) or Help (6th) entry.
    void open_section(int entry) const {
        press(".ui-tabs__item:nth-child(3)");
        // The sidebar belongs to the settings view, so its entry can be pressed only once that
        // view is there.
        ASSERT_TRUE(wait_for("document.querySelector('.settings-view')"));
        press(".settings-sidebar__item:nth-of-type(" + std::to_string(entry) + ")");
    }
    void open_account() const { open_section(5); }
    void open_help() const { open_section(6); }

    // Returns right after the press, without waiting for the answer; the caller waits for the
    // toast or the panel it expects.
    void sign_in() const {
        type(kEmailField, "olena@example.com");
        type(kPasswordField, kPassword);
        press(".account-submit");
    }
    bool signed_in_on_disk() const { return fs::exists(program.data_folder() / "account.token"); }

    // Declared before cloud_url, which is initialised from it. The URL is a separate string, so it
    // stays usable after a test destroys the server.
    std::unique_ptr<test::CloudTestServer> cloud = std::make_unique<test::CloudTestServer>();
    const std::string cloud_url = cloud->base_url();
    std::unique_ptr<test::ChildProcess> running;
    std::unique_ptr<test::PageInspector> page;
};

// Three runs: the first signs in, the second finds the session and signs out, the third finds only
// the address.
TEST_F(AccountProgram, ASignInLastsOverARestartAndASignOutLeavesTheAddressInTheForm) {
    cloud->answer(CloudRoute::Login,
                  test::answer_with(200, sign_in_answer("tok-program-1", true, 3)));
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(open_account());
    ASSERT_NO_FATAL_FAILURE(sign_in());
    EXPECT_TRUE(toast_shown("Signed in\nCaptures moved to your account: 3"));
    ASSERT_TRUE(wait_for("document.querySelector('.account-sign-out')")) << log_text();
    EXPECT_EQ(cloud->requests(CloudRoute::Login)[0].body,
              R"({"email":"olena@example.com","password":"correct horse \"battery\" 🐎"})");
    EXPECT_TRUE(signed_in_on_disk());
    keep_screenshot("account-signed-in");
    ASSERT_NO_FATAL_FAILURE(stop());

    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(open_account());
    ASSERT_TRUE(wait_for("document.querySelector('.account-sign-out')"));
    EXPECT_TRUE(section_shows("Olena Kovalenko\nolena@example.com"));
    press(".account-sign-out");
    EXPECT_TRUE(toast_shown("Signed out"));
    // The toast alone does not prove that the request arrived, and the next line reads element 0,
    // so this wait must pass first.
    ASSERT_TRUE(cloud->wait_for(CloudRoute::Logout, 1));
    // The token was issued to the previous process, so this one can only have read it back from
    // storage.
    EXPECT_EQ(cloud->requests(CloudRoute::Logout)[0].header("Authorization"),
              "Bearer tok-program-1");
    EXPECT_TRUE(wait_for("document.querySelector('.account-form')"));
    EXPECT_FALSE(signed_in_on_disk());
    ASSERT_NO_FATAL_FAILURE(stop());

    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(open_account());
    // While the form is not there yet, ?. makes the condition false instead of throwing, so the
    // wait goes on. The password check below needs no such guard once the form has been found.
    EXPECT_TRUE(wait_for("document.querySelector(" + script_text(kEmailField) +
                         ")?.value === 'olena@example.com'"));
    EXPECT_TRUE(
        wait_for("document.querySelector(" + script_text(kPasswordField) + ").value === ''"));
    stop();
}

TEST_F(AccountProgram, AnExpiredSessionEndsInTheFormAndASignOutNeedsNoService) {
    cloud->answer(CloudRoute::Login,
                  test::answer_with(200, sign_in_answer("tok-program-2", false, 0)));
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(open_account());
    ASSERT_NO_FATAL_FAILURE(sign_in());
    // With no claimed uploads the toast's second line is the address, where the first test's count
    // of 3 gave the number of captures moved.
    EXPECT_TRUE(toast_shown("Signed in\nolena@example.com"));

    // The address is still unconfirmed, and by now the service refuses the token.
    cloud->answer(CloudRoute::Me, test::answer_with(401, R"({"message":"Unauthenticated."})"));
    // The notice with this button is there because the sign-in answer said emailVerified is false;
    // pressing it asks the Me route, which now answers 401.
    press(".account-notice .account-recheck");
    ASSERT_TRUE(
        wait_for("document.querySelector('.account-form .account-error')?.innerText === "
                 "'Your session has expired. Please sign in again.'"))
        << log_text();
    EXPECT_FALSE(signed_in_on_disk());
    EXPECT_EQ(cloud->requests(CloudRoute::Me)[0].header("Authorization"), "Bearer tok-program-2");
    // The refused check must end in the form's error alone, with no toast about confirming the
    // address.
    for (const auto& toast : test::page_toasts(*page)) {
        EXPECT_EQ(toast.find("confirm"), std::string::npos) << toast;
    }

    cloud->answer(CloudRoute::Login,
                  test::answer_with(200, sign_in_answer("tok-program-3", true, 0)));
    ASSERT_NO_FATAL_FAILURE(sign_in());
    ASSERT_TRUE(wait_for("document.querySelector('.account-sign-out')")) << log_text();
    // From here the program's cloud URL leads nowhere, so the sign-out request cannot succeed. The
    // sign-in had to finish first, and nothing below may use cloud.
    cloud.reset();
    press(".account-sign-out");
    EXPECT_TRUE(toast_shown("Signed out"));
    EXPECT_TRUE(wait_for("document.querySelector('.account-form')"));
    EXPECT_FALSE(signed_in_on_disk());
    // The text stops before the reason, which depends on how the connection failed.
    EXPECT_TRUE(logged("INFO [account] signed out locally; could not reach the API: "))
        << log_text();
    stop();
}

TEST_F(AccountProgram, AReportCarriesTheLogTailOnlyWhenAskedTo) {
    // An earlier run's log, longer on its own than the report's window.
    std::string earlier;
    // Each line is 61 bytes, so the loop stops after 32787 lines, at 2000007 bytes.
    while (earlier.size() < 2'000'000) {
        earlier += "2026-12-15 10:00:00.000 INFO [test] a line of an earlier run\n";
    }
    test::write_file(program.data_folder() / "logs" / "kestrova.old.log", earlier);
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(open_help());

    // The outer spaces must be gone from the message part that arrives.
    type(".feedback-field textarea", "  The editor froze  ");
    press(".feedback-send");
    ASSERT_TRUE(cloud->wait_for(CloudRoute::Feedback, 1)) << log_text();
    EXPECT_TRUE(wait_for("document.querySelector('.feedback-sent')"));
    auto report = cloud->requests(CloudRoute::Feedback)[0];
    ASSERT_TRUE(report.parts);
    ASSERT_EQ(report.parts->size(), 2u);
    EXPECT_EQ((*report.parts)[0].name, "message");
    EXPECT_EQ((*report.parts)[0].bytes, "The editor froze");
    const auto& log = (*report.parts)[1];
    EXPECT_EQ(log.name, "log");
    EXPECT_EQ(log.filename, "kestrova.log");
    EXPECT_EQ(log.content_type, "text/plain");
    EXPECT_LE(log.bytes.size(), kFeedbackLogTailBytes);
    // The window's start falls among the earlier run's 61-byte lines, so dropping a partial first
    // line costs at most 60 bytes, inside the 100 allowed here.
    EXPECT_GT(log.bytes.size(), kFeedbackLogTailBytes - 100);
    // Whole lines, the earlier run's first, then this run's.
    EXPECT_TRUE(log.bytes.starts_with("2026-12-15 10:00:00.000 INFO [test] a line"));
    EXPECT_NE(log.bytes.find("Starting Kestrova 0.1.21"), std::string::npos);
    EXPECT_TRUE(wait_for("document.querySelector('.feedback-field textarea').value === ''"));

    // The first report carried the log without this box being touched, so it starts ticked and
    // this press clears it.
    press(".feedback-log input");
    type(".feedback-field textarea", "Again, without the log");
    press(".feedback-send");
    ASSERT_TRUE(cloud->wait_for(CloudRoute::Feedback, 2)) << log_text();
    // Replaces the report that log refers into, so log must not be used from here on.
    report = cloud->requests(CloudRoute::Feedback)[1];
    ASSERT_TRUE(report.parts);
    // Without the log its part is left out altogether, not sent empty.
    ASSERT_EQ(report.parts->size(), 1u);
    EXPECT_EQ((*report.parts)[0].bytes, "Again, without the log");
    EXPECT_TRUE(wait_for("document.querySelector('.feedback-sent')"));
    keep_screenshot("feedback-sent");
    EXPECT_EQ(times_logged("INFO [feedback] sent"), 2u);
    stop();
}

}  // namespace
}  // namespace kestrova
