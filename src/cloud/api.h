#pragma once
// The road every cloud API request takes: the base address, a fresh client, the common
// headers (install identity, version, language, bearer token when signed in), the send, and
// the one mapping of a failed answer to an AppError.

#include <optional>
#include <string>
#include <string_view>

#include "cloud/http_client.h"
#include "errors/app_error.h"
#include "system/result.h"

namespace kestrova {

struct App;

// KESTROVA_API_URL exactly as set when it is valid UTF-8 (read on every call), else the
// built-in address.
std::string api_base_url(App& app);

// A client with the API's settings. Error: "could not create the HTTP client: {}".
Result<HttpClient, std::string> open_http_client(App& app);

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

// The AppError of an answer whose status lies outside 200 to 299.
AppError api_error_from_response(const HttpResponse& response);

// "server-unavailable" "unexpected answer: {}".
AppError unexpected_answer_error(std::string_view reader_error);

// Client, common headers, send: "unknown" when the request cannot be prepared, "network"
// when no answer comes. Any status is handed back. The request's own headers go after the
// common ones.
Result<HttpResponse, AppError> send_api_request(App& app, HttpRequest request);

// A text made safe as one URL path segment: everything but A-Z a-z 0-9 - . _ ~ percent-encoded.
std::string encode_path_segment(std::string_view text);

bool is_success_status(long status);

}  // namespace kestrova
