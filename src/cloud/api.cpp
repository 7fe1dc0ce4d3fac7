/*
 * Builds and sends requests to the cloud API and judges the status of what comes back. The public
 * send overloads all end in one helper, which opens a new client, puts the common headers first,
 * appends the caller's own and sends. Preparation failures and transport failures get different
 * error codes, while an HTTP error status is still an ordinary response at that point. Callers
 * pass the result to a status check or a body reader, where a status outside 2xx becomes an
 * AppError.
 */
#include "cloud/api.h"

#include <fmt/format.h>

#include "cloud/account_token.h"
#include "cloud/install_identity.h"
#include "handle/app.h"
#include "settings/settings_file.h"
#include "text/utf8.h"

namespace kestrova {
namespace {

constexpr std::string_view kBearerPrefix = "Bearer ";

// Matches the exact spelling that with_common_headers writes and returns the rest of the value, so
// "Bearer abc" gives "abc".
std::optional<std::string> carried_bearer_token(const HttpRequest& request) {
    for (const auto& header : request.headers) {
        if (header.name == "Authorization" && header.value.starts_with(kBearerPrefix)) {
            return header.value.substr(kBearerPrefix.size());
        }
    }
    return std::nullopt;
}

// `bearer_token` is assigned only once the common headers are in place. An earlier failure leaves
// the caller's value as it was, while a failed send still reports the token that was used.
Result<HttpResponse, AppError> send_with_client(App& app, HttpRequest request,
                                                std::optional<std::string>& bearer_token,
                                                LargeAnswer large) {
    auto client = open_http_client(app, large);
    if (!client) {
        return unexpected(app_error_unknown(client.error()));
    }
    // Starts with an empty header list so that the common headers come first. The caller's headers
    // stay in `request` until the loop below moves them over.
    HttpRequest prepared{
        std::move(request.method), std::move(request.url), {}, std::move(request.body)};
    if (auto added = with_common_headers(app, prepared); !added) {
        return unexpected(app_error_unknown(added.error()));
    }
    // Must run before the caller's headers are appended: it then reports only the stored token,
    // never an "Authorization" header the caller supplied.
    bearer_token = carried_bearer_token(prepared);
    for (auto& header : request.headers) {
        prepared.headers.push_back(std::move(header));
    }
    auto response = client->send(prepared);
    if (!response) {
        return unexpected(app_error_from(ErrorCode::Network, response.error()));
    }
    return std::move(*response);
}

}  // namespace

// The value is not normalised. Callers append paths that begin with a slash, as in
// "{}/api/feedback", so the base must not end in one.
std::string api_base_url(App& app) {
    const auto found = app.env.find("KESTROVA_API_URL");
    if (found != app.env.end() && is_valid_utf8(found->second)) {
        return found->second;
    }
    return app.cloud.built_in_api_url;
}

Result<HttpClient, std::string> open_http_client(App& app, LargeAnswer large) {
    HttpClientSettings settings;
    settings.larger_answer_fails = large == LargeAnswer::Fails;
    // The same duration limits connecting and silence on the line. Neither setting bounds the
    // total time, so a slow transfer that keeps moving is not cut off by them.
    settings.connect_timeout = app.cloud.timeouts.api;
    settings.inactivity_timeout = app.cloud.timeouts.api;
    settings.ca_file = app.cloud.ca_file;
    auto client = HttpClient::open(std::move(settings));
    if (!client) {
        return unexpected(fmt::format("could not create the HTTP client: {}", client.error()));
    }
    return client;
}

std::string request_locale_code(App& app) {
    auto settings = load_settings(app);
    return std::string(settings ? enum_name(settings->locale) : enum_name(AppLocale::Ru));
}

// The identity is fetched before any header is added, so on error the request is unchanged. A
// missing token is no error: the request simply goes out without "Authorization".
Result<void, std::string> with_common_headers(App& app, HttpRequest& request) {
    auto identity = install_token(app);
    RETURN_IF_ERROR(identity);
    request.headers.push_back({"X-Kestrova-Install", std::move(*identity)});
    request.headers.push_back({"X-Kestrova-Version", KESTROVA_VERSION});
    request.headers.push_back({"Accept-Language", request_locale_code(app)});
    if (auto token = load_account_token(app)) {
        request.headers.push_back({"Authorization", std::string(kBearerPrefix) + *token});
    }
    return {};
}

AppError unexpected_answer_error(std::string_view reader_error) {
    return app_error_from(ErrorCode::ServerUnavailable,
                          fmt::format("unexpected answer: {}", reader_error));
}

Result<HttpResponse, AppError> send_api_request(App& app, HttpRequest request) {
    std::optional<std::string> bearer_token;
    return send_api_request(app, std::move(request), bearer_token);
}

Result<HttpResponse, AppError> send_api_request(App& app, HttpRequest request,
                                                std::optional<std::string>& bearer_token) {
    return send_with_client(app, std::move(request), bearer_token, LargeAnswer::Fails);
}

Result<HttpResponse, AppError> send_api_request(App& app, HttpRequest request, LargeAnswer large) {
    std::optional<std::string> bearer_token;
    return send_with_client(app, std::move(request), bearer_token, large);
}

// A send that failed keeps its own error, and only a response that did arrive is judged by its
// status.
Result<void, AppError> api_status_result(const Result<HttpResponse, AppError>& sent) {
    RETURN_IF_ERROR(sent);
    if (!is_success_status(sent->status)) {
        return unexpected(api_error_from_response(*sent));
    }
    return {};
}

std::string encode_path_segment(std::string_view text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // "." and ".." would be taken as dot-segments and change the path.
    if (text == "." || text == "..") {
        return text == "." ? "%2E" : "%2E%2E";
    }
    std::string encoded;
    for (const char c : text) {
        // The shift and mask below need an unsigned byte, since a negative char would index
        // outside kDigits. Multi-byte characters are encoded byte by byte: a slash (0x2F) becomes
        // "%2F", and the UTF-8 pair C3 A9 becomes "%C3%A9".
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                                byte == '_' || byte == '~';
        if (unreserved) {
            encoded.push_back(c);
        } else {
            encoded.push_back('%');
            encoded.push_back(kDigits[byte >> 4]);
            encoded.push_back(kDigits[byte & 0x0f]);
        }
    }
    return encoded;
}

// Both ends are inclusive. Redirect statuses such as 304 are not success and take the error path.
bool is_success_status(long status) {
    return status >= 200 && status <= 299;
}

}  // namespace kestrova
