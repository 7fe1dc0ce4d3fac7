/*
 * Sends HTTP requests through libcurl and turns each outcome into a response or an error text.
 * `open` makes one easy handle; `send` and `send_to_file` fill a fresh `Transfer` and pass it to
 * `perform`, which resets the handle, sets its options and blocks until the transfer ends.
 * Meanwhile libcurl calls `watch_activity`, `write_answer` and `read_body` with that `Transfer`,
 * and they record there why they stopped it, so that `perform` can report the reason. Copies of a
 * client share the handle, so they must not send at the same time.
 */
#include "http/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

namespace kestrova {
namespace {

const char* const kUserAgent = "Kestrova/" KESTROVA_VERSION;

// Must run before the first easy handle is made; concurrent `open` calls wait here until the one
// initialization is done.
void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_token_char(unsigned char c) {
    if (c >= '0' && c <= '9')
        return true;
    // Setting bit 0x20 folds upper case onto lower: 'A' (0x41) becomes 'a' (0x61), while '@'
    // (0x40) becomes 0x60 and stays outside the range.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// The state one request shares with its callbacks. It lives in the caller of `perform`, which
// blocks, so the pointers libcurl holds to it stay valid for the whole transfer.
struct Transfer {
    std::string body;
    int fd = -1;  // when set, the body goes here instead of `body`
    uint64_t received = 0;
    uint64_t max_answer_bytes = 0;
    bool keep_answer = true;
    bool drop_past_cap = false;  // past the cap, stop keeping instead of failing
    bool too_large = false;
    std::optional<std::string> write_error;
    // Points into the request's own body, so the request must outlive the transfer.
    const HttpStreamedBody* streamed = nullptr;
    std::optional<std::string> read_error;
    // Inactivity: when bytes last moved in either direction.
    std::chrono::steady_clock::duration inactivity_limit{};
    // The clock starts when the `Transfer` is made, so connecting and waiting for the first answer
    // byte count as inactivity too.
    std::chrono::steady_clock::time_point last_moved = std::chrono::steady_clock::now();
    curl_off_t moved = 0;
    bool inactive = false;
};

// `write` may take fewer bytes than asked, say 3000 of 5000; the loop then goes on with the other
// 2000. On a failed write, `errno` is left for the caller to read.
bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Called by the library at least once a second while a transfer runs.
int watch_activity(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto* transfer = static_cast<Transfer*>(user);
    const auto now = std::chrono::steady_clock::now();
    // Both directions are summed, so a long upload counts as activity though no answer byte has
    // come. With a limit of 90 s and the last change seen at 10 s, a call at 99 s lets the
    // transfer go on and one at 100 s ends it.
    if (downloaded + uploaded != transfer->moved) {
        transfer->moved = downloaded + uploaded;
        transfer->last_moved = now;
        return 0;
    }
    if (now - transfer->last_moved >= transfer->inactivity_limit) {
        transfer->inactive = true;
        return 1;
    }
    return 0;
}

size_t write_answer(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    // Dropped bytes are still reported as taken, because libcurl fails the transfer on any other
    // count.
    if (!transfer->keep_answer) {
        transfer->received += bytes;
        return bytes;
    }
    // Checked before the piece is stored, so the cap is never exceeded: with a cap of 100 and 90
    // received, a piece of 10 fits and one of 11 does not. When the answer goes to a descriptor,
    // earlier pieces are already written by then and stay there.
    if (transfer->received + bytes > transfer->max_answer_bytes) {
        if (transfer->drop_past_cap) {
            transfer->keep_answer = false;
            transfer->received += bytes;
            // The swap frees the memory at once, where `clear` would keep the capacity until the
            // transfer ends.
            std::string().swap(transfer->body);
            return bytes;
        }
        transfer->too_large = true;
        return 0;
    }
    transfer->received += bytes;
    if (transfer->fd < 0) {
        transfer->body.append(data, bytes);
    } else if (!write_all(transfer->fd, data, bytes)) {
        transfer->write_error = std::strerror(errno);
        return 0;
    }
    return bytes;
}

size_t read_body(char* buffer, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    auto read = transfer->streamed->read(buffer, size * count);
    if (!read) {
        // The abort code carries no text, so the reason is kept here for `perform`. A count of 0
        // is no error but the end of the body.
        transfer->read_error = read.error();
        return CURL_READFUNC_ABORT;
    }
    return *read;
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeDeleter {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Sends `request` on `curl` with the answer going where `transfer` says.
Result<HttpResponse, std::string> perform(CURL* curl, const HttpClientSettings& settings,
                                          const HttpRequest& request, Transfer& transfer) {
    // Until this call the handle still holds the previous request's options, among them pointers
    // to locals that are gone. Open connections survive the reset and can be reused.
    curl_easy_reset(curl);

    // The URL is parsed as given: a text without a scheme is no URL (nothing is guessed).
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (const CURLUcode parsed = curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(), 0);
        parsed != CURLUE_OK) {
        return unexpected(fmt::format("invalid URL: {}", curl_url_strerror(parsed)));
    }

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    // On failure the library leaves the list as it was and answers null.
    bool headers_complete = true;
    auto add_header_line = [&](const std::string& line) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (!grown) {
            headers_complete = false;
            return;
        }
        // Without the release, `reset` would free the old pointer and with it the list it is about
        // to hold.
        static_cast<void>(headers.release());  // `grown` is the same list, now one longer
        headers.reset(grown);
    };
    for (const auto& header : request.headers) {
        // A CR or LF inside a value would end the line early and let the rest pass as a header of
        // its own.
        if (!header_name_allowed(header.name) || !header_value_allowed(header.value)) {
            return unexpected(
                fmt::format("the header {} cannot be sent",
                            header_name_allowed(header.name) ? header.name : "with a bad name"));
        }
        // "Name;" sends an empty value ("Name:" would remove a header of the library's).
        add_header_line(header.value.empty() ? header.name + ";"
                                             : header.name + ": " + header.value);
    }
    // No "Expect: 100-continue" round trip before bodies.
    add_header_line("Expect:");
    // Tested once after all lines, as the lambda cannot return from `perform`; sending on would
    // silently leave out a header.
    if (!headers_complete) {
        return unexpected(std::string("the request's headers could not be built: out of memory"));
    }

    // Starts empty so that the end of `perform` can tell whether libcurl wrote a text here, and
    // otherwise use the general one for the code.
    char error_buffer[CURL_ERROR_SIZE] = {};

    // libcurl keeps only the pointers to the URL, the header list, the form and the error buffer,
    // so their owners are declared at function level and live until the transfer is over.
    curl_easy_setopt(curl, CURLOPT_CURLU, url.get());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, settings.protocols.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    // The option is read as a `long` from a variadic call, so the cast is needed wherever the
    // count has another type.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT,
                     static_cast<long>(settings.connect_timeout.count()));
    transfer.inactivity_limit = settings.inactivity_timeout;
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, watch_activity);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    // Progress calls are off by default; without this `watch_activity` would not run and a stalled
    // transfer would not be ended by it.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    if (!settings.ca_file.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, settings.ca_file.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_answer);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

    std::unique_ptr<curl_mime, MimeDeleter> mime;
    if (const auto* text = std::get_if<std::string>(&request.body)) {
        // The explicit size lets the text hold NUL bytes. The text is not copied, so it is read
        // from the request while sending.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text->size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text->data());
    } else if (const auto* form = std::get_if<HttpForm>(&request.body)) {
        mime.reset(curl_mime_init(curl));
        for (const auto& part : form->parts) {
            curl_mimepart* added = curl_mime_addpart(mime.get());
            curl_mime_name(added, part.name.c_str());
            curl_mime_data(added, part.bytes.data(), part.bytes.size());
            if (part.filename) {
                curl_mime_filename(added, part.filename->c_str());
            }
            if (part.content_type) {
                curl_mime_type(added, part.content_type->c_str());
            }
        }
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime.get());
    } else if (const auto* streamed = std::get_if<HttpStreamedBody>(&request.body)) {
        transfer.streamed = streamed;
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(streamed->length));
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_body);
        curl_easy_setopt(curl, CURLOPT_READDATA, &transfer);
    } else if (request.method == "POST") {
        // With no body set, libcurl would send a GET; the empty field data makes it a POST with
        // length 0.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
    }
    // The override changes only the method's word. PUT with a text body needs it, since the field
    // data alone would make it a POST; a streamed PUT does not, since the upload option already
    // means PUT.
    if (request.method != "GET" && request.method != "POST" &&
        !(request.method == "PUT" && transfer.streamed)) {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());

    const CURLcode performed = curl_easy_perform(curl);
    if (performed != CURLE_OK) {
        // The reasons noted by the callbacks come first, because libcurl itself only knows that a
        // callback stopped it.
        if (transfer.read_error) {
            return unexpected(fmt::format("could not read the body: {}", *transfer.read_error));
        }
        if (transfer.inactive) {
            return unexpected(
                fmt::format("no data moved for {} s", settings.inactivity_timeout.count()));
        }
        if (transfer.too_large) {
            return unexpected(
                fmt::format("the answer is larger than {} bytes", transfer.max_answer_bytes));
        }
        if (transfer.write_error) {
            return unexpected(fmt::format("could not store the answer: {}", *transfer.write_error));
        }
        return unexpected(
            std::string(error_buffer[0] ? error_buffer : curl_easy_strerror(performed)));
    }
    // An HTTP error such as 404 also arrives here, as a response with its status: only a failed
    // transfer gives an error.
    HttpResponse response;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    response.body = std::move(transfer.body);
    return response;
}

}  // namespace

bool header_name_allowed(std::string_view name) {
    // The emptiness test is needed because `all_of` is true for an empty range.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return is_token_char(static_cast<unsigned char>(c));
    });
}

bool header_value_allowed(std::string_view value) {
    // The length 3 is given because the view would otherwise end at the NUL and not search for it.
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Closes the easy handle when the last client sharing it goes; after a failed `curl_easy_init` the
// pointer is null, which the cleanup accepts.
struct HttpClient::Handle {
    CURL* curl = nullptr;
    ~Handle() { curl_easy_cleanup(curl); }
};

HttpClient::HttpClient(std::shared_ptr<Handle> handle, HttpClientSettings settings)
    : handle_(std::move(handle)), settings_(std::move(settings)) {}

Result<HttpClient, std::string> HttpClient::open(HttpClientSettings settings) {
    global_init_once();
    auto handle = std::make_shared<Handle>();
    handle->curl = curl_easy_init();
    if (!handle->curl) {
        return unexpected(std::string("the HTTP library could not make a handle"));
    }
    return HttpClient(std::move(handle), std::move(settings));
}

Result<HttpResponse, std::string> HttpClient::send(const HttpRequest& request) {
    Transfer transfer;
    transfer.max_answer_bytes = settings_.max_answer_bytes;
    transfer.keep_answer = settings_.keep_answer;
    transfer.drop_past_cap = !settings_.larger_answer_fails;
    return perform(handle_->curl, settings_, request, transfer);
}

Result<HttpResponse, std::string> HttpClient::send_to_file(const HttpRequest& request, int fd,
                                                           uint64_t max_bytes) {
    // `keep_answer` and `drop_past_cap` stay at their defaults, so the settings cannot make this
    // drop an answer. The descriptor is left open for the caller.
    Transfer transfer;
    transfer.fd = fd;
    transfer.max_answer_bytes = max_bytes;
    return perform(handle_->curl, settings_, request, transfer);
}

}  // namespace kestrova
