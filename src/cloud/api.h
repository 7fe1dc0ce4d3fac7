#pragma once
// The road every cloud API request takes: the base address, a fresh client, the common
// headers (install identity, version, language, bearer token when signed in), the send, and
// the one mapping of a failed answer to an AppError.

#include <optional>
#include <string>
#include <string_view>

#include "errors/app_error.h"
#include "http/http_client.h"
#include "system/result.h"

namespace kestrova {

struct App;

// KESTROVA_API_URL exactly as set when it is valid UTF-8 (read on every call), else the
// built-in address.
std::string api_base_url(App& app);

// What becomes of an answer whose body is larger than the client's cap.
enum class LargeAnswer {
    Fails,    // "network": the request fails
    Dropped,  // the status comes back with an empty body (for answers read only when small)
};

// A client with the API's settings. Error: "could not create the HTTP client: {}".
Result<HttpClient, std::string> open_http_client(App& app, LargeAnswer large = LargeAnswer::Fails);

// "ru", "uk" or "en" from the settings; "ru" when they cannot be loaded.
std::string request_locale_code(App& app);

// Adds, in order, "X-Kestrova-Install", "X-Kestrova-Version", "Accept-Language" and, when a
// token is stored, "Authorization". Error: the install identity's error text.
Result<void, std::string> with_common_headers(App& app, HttpRequest& request);

// The server's error body: both keys optional.
struct ApiError {
    std::optional<std::string> error;
    std::optional<std::string> message;
};

// Reads an error body; an object or the array form [error, message].
Result<ApiError, std::string> read_api_error(std::string_view body);

bool is_success_status(long status);

// The AppError of an answer whose status lies outside 200 to 299.
AppError api_error_from_response(const HttpResponse& response);

// "server-unavailable" "unexpected answer: {}".
AppError unexpected_answer_error(std::string_view reader_error);

// Client, common headers, send: "unknown" when the request cannot be prepared, "network"
// when no answer comes. Any status is handed back. The request's own headers go after the
// common ones.
Result<HttpResponse, AppError> send_api_request(App& app, HttpRequest request);

// The same; `bearer_token` receives the token the request carried once its headers were
// added (none when it went without "Authorization").
Result<HttpResponse, AppError> send_api_request(App& app, HttpRequest request,
                                                std::optional<std::string>& bearer_token);

// The same with a large answer's body treated as `large` says.
Result<HttpResponse, AppError> send_api_request(App& app, HttpRequest request, LargeAnswer large);

// A sent request whose answer counts only by its status: any 2xx is success (the body is not
// read); another status goes through api_error_from_response.
Result<void, AppError> api_status_result(const Result<HttpResponse, AppError>& sent);

// A sent request's 2xx answer read as `read` gives ("unexpected answer: {}" when it cannot
// be read); another status through api_error_from_response.
template <typename T>
Result<T, AppError> read_api_answer(const Result<HttpResponse, AppError>& sent,
                                    Result<T, std::string> (*read)(std::string_view)) {
    RETURN_IF_ERROR(sent);
    if (!is_success_status(sent->status)) {
        return unexpected(api_error_from_response(*sent));
    }
    auto answer = read(sent->body);
    if (!answer) {
        return unexpected(unexpected_answer_error(answer.error()));
    }
    return std::move(*answer);
}

// A text made safe as one URL path segment: everything but A-Z a-z 0-9 - . _ ~ percent-encoded.
std::string encode_path_segment(std::string_view text);

}  // namespace kestrova
