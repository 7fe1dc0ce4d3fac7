#pragma once
// A blocking HTTP client on libcurl: one easy handle per request, headers sent in the order
// given, JSON/multipart/streamed bodies, no redirects followed, answer bodies size-capped,
// and an inactivity time-out (no byte moving for that long ends the request).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "system/result.h"

namespace kestrova {

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpFormPart {
    std::string name;
    std::optional<std::string> filename;
    std::optional<std::string> content_type;
    std::string bytes;
};

// A multipart/form-data body; an empty list is a form with no part.
struct HttpForm {
    std::vector<HttpFormPart> parts;
};

// A body read piece by piece while it is sent, its length declared up front. `read` fills
// the buffer and gives the count (0 at the end) or an error text that ends the request.
struct HttpStreamedBody {
    uint64_t length = 0;
    std::function<Result<size_t, std::string>(char* buffer, size_t size)> read;
};

using HttpBody = std::variant<std::monostate, std::string, HttpForm, HttpStreamedBody>;

struct HttpRequest {
    std::string method;  // "GET", "POST", "PUT", "DELETE"
    std::string url;
    std::vector<HttpHeader> headers;
    HttpBody body;
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

inline constexpr size_t kMaxAnswerBytes = size_t{4} * 1024 * 1024;

struct HttpClientSettings {
    std::chrono::seconds connect_timeout{90};
    std::chrono::seconds inactivity_timeout{90};
    std::string protocols = "http,https";
    std::string ca_file;  // extra trust anchors in place of the system's; empty: the system's
    size_t max_answer_bytes = kMaxAnswerBytes;
    // Off for a request whose answer only counts by its status: the body is read and dropped,
    // whatever its size, instead of being kept up to the cap.
    bool keep_answer = true;
    // Off for a request whose answer is only read when it is small (an error body beside a
    // status that says enough): a kept body that grows past the cap is dropped and the rest
    // read and thrown away, and the answer comes back with its status and an empty body.
    bool larger_answer_fails = true;
};

// True for a header name that is an HTTP token and a value without CR, LF or NUL.
bool header_name_allowed(std::string_view name);
bool header_value_allowed(std::string_view value);

class HttpClient {
  public:
    // Error: the library's text.
    static Result<HttpClient, std::string> open(HttpClientSettings settings);

    // Sends once. Error (no answer): the library's text.
    Result<HttpResponse, std::string> send(const HttpRequest& request);

    // Sends once and writes the answer's body, whatever its status, to the open descriptor
    // `fd` instead of memory: at most `max_bytes` of it (more ends the request with an error,
    // whatever `larger_answer_fails` says), in place of the settings' cap. The response's body
    // stays empty.
    Result<HttpResponse, std::string> send_to_file(const HttpRequest& request, int fd,
                                                   uint64_t max_bytes);

  private:
    struct Handle;
    explicit HttpClient(std::shared_ptr<Handle> handle, HttpClientSettings settings);
    std::shared_ptr<Handle> handle_;
    HttpClientSettings settings_;
};

}  // namespace kestrova
