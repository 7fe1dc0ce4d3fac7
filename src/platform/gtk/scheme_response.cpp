/*
 * Builds the engine's responses to custom-scheme requests and cuts the path out of their
 * addresses. A body held in a string is wrapped in a memory stream and takes the same route as a
 * streamed one, so status, type and headers are set in one place.
 */
#include "platform/gtk/scheme_response.h"

#include <libsoup/soup.h>

#include <optional>

namespace kestrova {

void finish_scheme_request(WebKitURISchemeRequest* request, int status,
                           const std::string& content_type, std::string body,
                           const HeaderList& headers) {
    const auto size = static_cast<gint64>(body.size());
    // The bytes point into this heap string instead of copying it; it is deleted with their last
    // reference, which the stream may hold after this function returns.
    auto* owned = new std::string(std::move(body));
    g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
        owned);
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
    finish_scheme_request_with_stream(request, status, content_type, stream, size, headers);
}

void finish_scheme_request_with_stream(WebKitURISchemeRequest* request, int status,
                                       const std::string& content_type, GInputStream* stream,
                                       gint64 size, const HeaderList& headers) {
    g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    // The type goes into the headers as well, so that scripts reading the response see it. The
    // response takes the headers over.
    SoupMessageHeaders* all = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(all, "Content-Type", content_type.c_str());
    for (const auto& [name, value] : headers) {
        soup_message_headers_append(all, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, all);
    webkit_uri_scheme_request_finish_with_response(request, response);
}

std::optional<std::string> scheme_request_path(WebKitURISchemeRequest* request) {
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    const std::string scheme = webkit_uri_scheme_request_get_scheme(request);
    const std::string prefix = scheme + "://localhost/";
    // The prefix ends in a slash, so a host that merely begins with localhost does not match.
    if (uri.compare(0, prefix.size(), prefix) != 0) {
        return std::nullopt;
    }
    std::string path = uri.substr(prefix.size());
    // A missing mark gives npos, the largest value, so the minimum is the first mark present, or
    // the whole path: "a/b?x#y" has 3 and 5 and yields "a/b". Percent escapes stay, so an encoded
    // question mark does not cut the path.
    return path.substr(0, std::min(path.find('?'), path.find('#')));
}

}  // namespace kestrova
