// Reading the server's error body and mapping a failed answer to an AppError.

#include <fmt/format.h>

#include "cloud/api.h"
#include "http/http_status.h"
#include "system/field_table.h"
#include "text/utf8.h"

namespace kestrova {
namespace {

// The table is built on the first call, once even when threads race for it, and shared by
// reference afterwards.
const auto& api_error_fields() {
    static const auto table = field_table<ApiError>(
        RecordForm{"struct ApiError", 0}, defaulted("error", &ApiError::error, nullable(kText)),
        defaulted("message", &ApiError::message, nullable(kText)));
    return table;
}

}  // namespace

Result<ApiError, std::string> read_api_error(std::string_view body) {
    if (!is_valid_utf8(body)) {
        return unexpected(std::string("the body is not UTF-8"));
    }
    return parse_json_text(body).and_then(
        [](const JsonNode& node) { return read_fields(api_error_fields(), node); });
}

// The order of the tests matters. The two limit codes come first, because an answer carrying one
// of them along with a message would otherwise end as a plain Server error.
AppError api_error_from_response(const HttpResponse& response) {
    // An unreadable body counts as one without code or message.
    auto read = read_api_error(response.body);
    const ApiError body = read ? std::move(*read) : ApiError{};
    const std::string code = body.error.value_or("");
    if (code == "quota_exceeded") {
        return app_error_from(ErrorCode::QuotaExceeded, body.message.value_or(""));
    }
    if (code == "daily_limit_reached") {
        return app_error_from(ErrorCode::DailyLimit, body.message.value_or(""));
    }
    // A message without any code is passed on as a Server error. With the code "upload_failed" the
    // message is ignored and the answer falls through to ServerUnavailable, whose text names the
    // status and the code.
    if (code != "upload_failed" && body.message) {
        return app_error_from(ErrorCode::Server, *body.message);
    }
    return app_error_from(
        ErrorCode::ServerUnavailable,
        fmt::format("the API answered {} {}", status_with_reason(response.status), code));
}

}  // namespace kestrova
