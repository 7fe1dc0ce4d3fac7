/*
 * Covers sending a user's report as a multipart form, from choosing the parts to logging the
 * result. The first test runs the whole task against log files of known content and compares the
 * parts the server received. The second calls the lower-level send with the log text given
 * directly and checks which outcomes count as success. Both use the log twice over, as possible
 * content of the report and as the record of what was sent.
 */
#include "cloud/feedback.h"

#include <gtest/gtest.h>

#include "system/log.h"
#include "unit/cloud/cloud_fixture.h"

namespace kestrova {
namespace {

using test::answer_with;
using test::CloudRoute;
using test::CloudTest;
using test::FormPart;
using test::write_file;

class FeedbackReport : public CloudTest {};

// One line per part; long contents by their size and a hash, so a failure stays readable.
std::vector<std::string> described(const std::vector<FormPart>& parts) {
    std::vector<std::string> lines;
    for (const auto& part : parts) {
        // Up to 64 bytes are shown as they are. Beyond that, two contents count as equal when size
        // and hash agree; the hash is compared within one run, so its value may differ between
        // platforms.
        const std::string bytes = part.bytes.size() <= 64
                                      ? "\"" + part.bytes + "\""
                                      : std::to_string(part.bytes.size()) + " bytes, hash " +
                                            std::to_string(std::hash<std::string>{}(part.bytes));
        lines.push_back(part.name + " " + part.filename.value_or("(no file name)") + " " +
                        part.content_type.value_or("(no type)") + " " + bytes);
    }
    return lines;
}

// Plain fields carry neither a file name nor a type; the expected log part below has both.
FormPart text_part(const std::string& name, const std::string& bytes) {
    return FormPart{name, std::nullopt, std::nullopt, bytes};
}

FormPart log_part(const std::string& bytes) {
    return FormPart{"log", "kestrova.log", "text/plain", bytes};
}

TEST_F(FeedbackReport, SendsTheMessageAndOnlyTheAddressAndLogThereAre) {
    // 2,000,000 bytes of log over both files; the last 1,572,864 of them begin 100 bytes
    // before a line break.
    const size_t total = 2'000'000;
    // 2,000,000 - 1,572,864 = 427,136. The break sits at 427,236, so the tail starts at 427,237
    // and is 1,572,763 bytes long: the cut line at the window's start is dropped with its break.
    const size_t window_start = total - kFeedbackLogTailBytes;
    std::string log(total, 'x');
    log[window_start + 100] = '\n';
    // A break outside the window, which would give a much longer tail if the search began at the
    // start of the log.
    log[10] = '\n';
    // The current file holds 800,000 bytes, less than the window, so the remaining 772,864 must
    // come from the end of the old file, placed before the current one.
    const std::string old_log = log.substr(0, 1'200'000);
    const std::string current_log = log.substr(1'200'000);
    const std::string expected_tail = log.substr(window_start + 101);
    ASSERT_EQ(expected_tail.size(), 1'572'763u);

    const auto empty_logs = dir / "no-logs";
    std::filesystem::create_directories(empty_logs);
    const auto real_logs = app.folders.logs;

    struct Case {
        std::string label;
        std::string message;
        std::optional<std::string> email;
        bool attach_log;
        bool big_logs;
        bool no_log_files;
        std::vector<FormPart> parts;
    };
    // Blanks are treated differently by field: the address is trimmed and left out when nothing
    // remains, while the message is sent untouched, even when empty. Asking for the log when no
    // file exists still sends the report, without a log part.
    const std::vector<Case> cases = {
        {"log not asked for",
         "It froze",
         std::nullopt,
         false,
         true,
         false,
         {text_part("message", "It froze")}},
        {"blank address, message with blanks",
         "  It froze  ",
         "   ",
         false,
         false,
         false,
         {text_part("message", "  It froze  ")}},
        {"address trimmed",
         "m",
         " a@b\t",
         false,
         false,
         false,
         {text_part("message", "m"), text_part("email", "a@b")}},
        {"empty message", "", std::nullopt, false, false, false, {text_part("message", "")}},
        {"no log files", "m", std::nullopt, true, false, true, {text_part("message", "m")}},
        {"log window",
         "m",
         "a@b",
         true,
         true,
         false,
         {text_part("message", "m"), text_part("email", "a@b"), log_part(expected_tail)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The logger keeps appending to the same file, which is rewritten in place.
        write_file(*real_logs / "kestrova.old.log", c.big_logs ? old_log : "old\n");
        write_file(*real_logs / "kestrova.log", c.big_logs ? current_log : "current\n");
        // Counted after the files are rewritten, since that wipes the lines logged by earlier
        // cases.
        const size_t sent_before = log_count("INFO [feedback] sent\n");
        const size_t requests_before = server.count(CloudRoute::Feedback);

        // Changes where the task looks for log files; the logger keeps writing to the file it
        // already opened.
        app.folders.logs = c.no_log_files ? empty_logs : *real_logs;
        const auto sent = send_feedback_task(app, c.message, c.email, c.attach_log);
        // Restored before the checks, because log_count reads from this folder.
        app.folders.logs = real_logs;
        ASSERT_TRUE(sent) << app_error_text(sent.error());
        ASSERT_EQ(server.count(CloudRoute::Feedback), requests_before + 1);
        const auto request = server.requests(CloudRoute::Feedback).back();
        EXPECT_EQ(request.target, "/api/feedback");
        ASSERT_TRUE(request.parts);
        EXPECT_EQ(described(*request.parts), described(c.parts));
        EXPECT_EQ(log_count("INFO [feedback] sent\n"), sent_before + 1);
    }
}

TEST_F(FeedbackReport, ARefusalIsAnsweredAndNotLoggedAndAnyAcceptedBodyIsSuccess) {
    server.answer(CloudRoute::Feedback, answer_with(422, R"({"message":"Too short"})"));
    const auto refused = send_feedback(app, "m", std::nullopt, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (AppError{ErrorCode::Server, std::nullopt, "Too short"}));
    // The refusal goes back to the caller and leaves no line in the log.
    EXPECT_EQ(log_count("[feedback]"), 0u);

    server.answer(CloudRoute::Feedback, answer_with(200, "thanks, not JSON"));
    EXPECT_TRUE(send_feedback(app, "m", std::nullopt, std::string()));
    EXPECT_EQ(log_count("INFO [feedback] sent\n"), 1u);
    // A success body past the cap for kept answers is dropped, not taken for a failure.
    server.answer(CloudRoute::Feedback, answer_with(200, std::string(5 << 20, 'x')));
    EXPECT_TRUE(send_feedback(app, "m", std::nullopt, std::string()));
    EXPECT_EQ(log_count("INFO [feedback] sent\n"), 2u);
    // An empty log string adds no part, so the message is alone.
    EXPECT_EQ(server.requests(CloudRoute::Feedback).back().parts->size(), 1u);

    app.env["KESTROVA_API_URL"] = "http://127.0.0.1:" + std::to_string(test::refused_port());
    const auto unreachable = send_feedback(app, "m", std::nullopt, std::nullopt);
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().code, ErrorCode::Network);
    // Still the two lines from the accepted reports: a network failure, like a refusal, is
    // returned and not logged.
    EXPECT_EQ(log_count("[feedback]"), 2u);
}

}  // namespace
}  // namespace kestrova
