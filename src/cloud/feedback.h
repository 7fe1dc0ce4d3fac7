#pragma once
// The problem report: the user's message, a reply address and the tail of the log, sent to
// the cloud service once as one multipart request (never retried, nothing stored).

#include <optional>
#include <string>

#include "errors/app_error.h"
#include "system/result.h"

namespace kestrova {

struct App;

// POST "{}/api/feedback": "message" as given; "email" trimmed, only when not blank; "log" as
// "kestrova.log" of type "text/plain", only when the tail holds a byte. The answer's body is
// not read. Failures are answered, not logged.
Result<void, AppError> send_feedback(App& app, const std::string& message,
                                     const std::optional<std::string>& email,
                                     const std::optional<std::string>& log_tail);

// The blocking-pool body of the report command: the log's tail is read only when asked for.
Result<void, AppError> send_feedback_task(App& app, const std::string& message,
                                          const std::optional<std::string>& email, bool attach_log);

}  // namespace kestrova
