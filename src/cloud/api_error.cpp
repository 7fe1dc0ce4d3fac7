// Reading the server's error body and mapping a failed answer to an AppError.

#include <array>

#include <fmt/format.h>

#include "cloud/api.h"
#include "cloud/http_status.h"
#include "cloud/record_fields.h"
#include "system/utf8.h"

namespace kestrova {
namespace {

constexpr std::array<std::string_view, 2> kApiErrorFields{"error", "message"};

}  // namespace

Result<ApiError, std::string> read_api_error(std::string_view body) {
    if (!is_valid_utf8(body)) {
        return unexpected(std::string("the body is not UTF-8"));
    }
    auto node = parse_json_text(body);
    if (!node) {
        return unexpected(std::move(node).error());
    }
    auto fields = read_record(*node, RecordShape{"struct ApiError", kApiErrorFields, 0});
    if (!fields) {
        return unexpected(std::move(fields).error());
    }
    auto error = optional_text(*fields, 0);
    if (!error) {
        return unexpected(std::move(error).error());
    }
    auto message = optional_text(*fields, 1);
    if (!message) {
        return unexpected(std::move(message).error());
    }
    return ApiError{std::move(*error), std::move(*message)};
}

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
    if (code != "upload_failed" && body.message) {
        return app_error_from(ErrorCode::Server, *body.message);
    }
    return app_error_from(
        ErrorCode::ServerUnavailable,
        fmt::format("the API answered {} {}", status_with_reason(response.status), code));
}

}  // namespace kestrova
