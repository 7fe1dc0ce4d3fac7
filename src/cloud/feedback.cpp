/*
 * Sends a user's problem report as a multipart form in a single POST. The task function optionally
 * reads the end of the log and passes it to the sender, which builds the form, posts it and looks
 * only at the status. Optional parts that would be empty are left out of the form altogether.
 */
#include "cloud/feedback.h"

#include <fmt/format.h>

#include "cloud/api.h"
#include "handle/app.h"
#include "system/log.h"
#include "text/utf8.h"

namespace kestrova {
namespace {

HttpForm feedback_form(const std::string& message, const std::optional<std::string>& email,
                       const std::optional<std::string>& log_tail) {
    HttpForm form;
    // The message part is added unconditionally and untrimmed, even when it is empty.
    form.parts.push_back({"message", std::nullopt, std::nullopt, message});
    if (email) {
        // An address made only of blanks, such as "  ", trims to nothing and adds no part, just as
        // if none had been given.
        if (const auto address = trim_white_space(*email); !address.empty()) {
            form.parts.push_back({"email", std::nullopt, std::nullopt, std::string(address)});
        }
    }
    if (log_tail && !log_tail->empty()) {
        form.parts.push_back({"log", "kestrova.log", "text/plain", *log_tail});
    }
    return form;
}

}  // namespace

Result<void, AppError> send_feedback(App& app, const std::string& message,
                                     const std::optional<std::string>& email,
                                     const std::optional<std::string>& log_tail) {
    // The answer counts by its status: a large body is dropped, not taken for a failure.
    RETURN_IF_ERROR(api_status_result(
        send_api_request(app,
                         HttpRequest{"POST",
                                     fmt::format("{}/api/feedback", api_base_url(app)),
                                     {},
                                     feedback_form(message, email, log_tail)},
                         LargeAnswer::Dropped)));
    // Reached only after a 2xx status. A failure has already returned its error to the caller
    // without a log line.
    log_info("[feedback] sent");
    return {};
}

Result<void, AppError> send_feedback_task(App& app, const std::string& message,
                                          const std::optional<std::string>& email,
                                          bool attach_log) {
    std::optional<std::string> log_tail;
    if (attach_log) {
        // The tail is taken before the request is made, so it cannot contain the "sent" line of
        // this same report. An empty tail is dropped later by feedback_form.
        log_tail = read_log_tail(app.folders.logs, kFeedbackLogTailBytes);
    }
    return send_feedback(app, message, email, log_tail);
}

}  // namespace kestrova
