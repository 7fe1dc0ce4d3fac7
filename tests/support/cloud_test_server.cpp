/*
 * Answers HTTP or HTTPS requests on loopback as a test scripted them and keeps a journal of what
 * arrived. Over HTTP the client talks to a relay, which forwards bytes to an httplib server on a
 * second port and keeps the raw request head; over HTTPS it reaches that server directly. A
 * handler takes its scripted answer, journals the request, waits if told to, instructs the relay
 * and then responds. Handlers, relays and the test share this state under one mutex, and one
 * condition variable signals arrivals, releases and the stop.
 */
#include "support/cloud_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <stdexcept>
#include <thread>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace kestrova::test {
namespace {

// The sizes are compared first because `std::equal` reads as many characters of `b` as `a` has.
// The lambda takes unsigned characters since `tolower` is undefined for negative values.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// Strips the blanks allowed around a header value; a text of blanks alone gives an empty string.
// For " \tgzip " `first` is 2 and `last` is 5, so four characters are kept.
std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

// Keeps the headers in arrival order, with their spelling and repeats. The search starts at the
// first line break, which skips the request line. For "GET / HTTP/1.1\r\nHost: a\r\n" the first
// break is at 14, so the header line runs from 16 to 23; the next pass starts at 25, the end of
// the text, finds an empty line without a colon and ends the loop.
HeaderList parse_head_headers(std::string_view head) {
    HeaderList headers;
    size_t line_start = head.find("\r\n");
    while (line_start != std::string_view::npos) {
        line_start += 2;
        const auto line_end = head.find("\r\n", line_start);
        const auto line =
            head.substr(line_start, line_end == std::string_view::npos ? std::string_view::npos
                                                                       : line_end - line_start);
        const auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            headers.emplace_back(std::string(line.substr(0, colon)), trim(line.substr(colon + 1)));
        }
        line_start = line_end;
    }
    return headers;
}

// The body sent when a test scripted nothing for the route. Routes that aren't listed get an empty
// text, for which the handler sets no content at all.
std::string_view route_default_body(CloudRoute route) {
    switch (route) {
        case CloudRoute::Login:
        case CloudRoute::Register:
            return R"({"token":"tok-1","user":{"name":"Ann","email":"ann@example.com"}})";
        case CloudRoute::Me:
            return R"({"user":{"name":"Ann","email":"ann@example.com","emailVerified":true}})";
        case CloudRoute::Uploads:
            return R"({"id":"up-1","shareUrl":"https://share.example/s/up-1"})";
        case CloudRoute::VideoComplete:
            return R"({"upload":{"id":"up-v","shareUrl":"https://share.example/s/up-v"}})";
        case CloudRoute::Logout:
        case CloudRoute::Videos:
            return "{}";
        default:
            return "";
    }
}

// Unscripted update checks get 204 and unscripted downloads 404, so a test that wants an update
// has to script both.
int route_default_status(CloudRoute route) {
    switch (route) {
        case CloudRoute::DeleteUpload:
        case CloudRoute::Updates:
            return 204;
        case CloudRoute::Download:
        case CloudRoute::Unknown:
            return 404;
        default:
            return 200;
    }
}

// A self-signed certificate for 127.0.0.1 and localhost, valid for a day.
struct Certificate {
    // Both pointers are owned and freed by the destructor. The OpenSSL free functions accept null,
    // so a half-made certificate can be destroyed too. The struct is held through a unique_ptr,
    // since a copy would free the same objects twice.
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    ~Certificate() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

std::unique_ptr<Certificate> make_throwaway_certificate() {
    auto made = std::make_unique<Certificate>();
    made->key = EVP_EC_gen("P-256");
    made->cert = X509_new();
    if (!made->key || !made->cert) {
        throw std::runtime_error("could not make a test key");
    }
    // X.509 versions count from zero, so 2 means version 3, the one that allows the extensions
    // added below.
    X509_set_version(made->cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(made->cert), 1);
    // The validity starts a minute in the past, so the certificate already holds when the first
    // client connects.
    X509_gmtime_adj(X509_getm_notBefore(made->cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(made->cert), 24 * 3600);
    X509_set_pubkey(made->cert, made->key);
    X509_NAME* name = X509_get_subject_name(made->cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer and subject are the same name, which makes the certificate self-signed; the extension
    // context below likewise gets the certificate in both roles.
    X509_set_issuer_name(made->cert, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, made->cert, made->cert, nullptr, nullptr, 0);
    // TLS clients match the host against this extension, and an address has to be an IP entry to
    // match. `X509_add_ext` stores a copy, so the extension is freed here afterwards.
    X509_EXTENSION* san =
        X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    X509_add_ext(made->cert, san, -1);
    X509_EXTENSION_free(san);
    // Marks the certificate as an authority, so a client can be given it as its trusted root.
    X509_EXTENSION* basic =
        X509V3_EXT_conf_nid(nullptr, &context, NID_basic_constraints, "critical,CA:TRUE");
    X509_add_ext(made->cert, basic, -1);
    X509_EXTENSION_free(basic);
    // Signing comes last because the signature covers all the fields and extensions set before it.
    if (X509_sign(made->cert, made->key, EVP_sha256()) == 0) {
        throw std::runtime_error("could not sign the test certificate");
    }
    return made;
}

// Binds to port 0, which makes the kernel pick a free port; `getsockname` then reads the chosen
// number back. The caller owns the descriptor returned.
int listen_loopback(uint16_t* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("could not listen on loopback");
    }
    *port = ntohs(address.sin_port);
    return fd;
}

// `send` may take only part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a write to a closed peer into an error result; without it SIGPIPE would end the test
// process.
bool send_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

}  // namespace

// Gives the first header of that name, ignoring case. A header sent with an empty value gives an
// empty text, which a test can tell from an absent one.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equals_ignoring_case(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

// Lets a test see a header sent twice, which `header` would hide by returning the first.
size_t RecordedRequest::header_count(std::string_view name) const {
    return static_cast<size_t>(std::count_if(headers.begin(), headers.end(), [&](const auto& h) {
        return equals_ignoring_case(h.first, name);
    }));
}

std::vector<std::string> RecordedRequest::header_names() const {
    std::vector<std::string> names;
    for (const auto& header : headers) {
        names.push_back(header.first);
    }
    return names;
}

// Leaves out three general headers so a test can compare the rest, in order, with a fixed list.
// Unlike `header`, this compares exact spelling: "host" would stay in the list.
std::vector<std::string> RecordedRequest::program_header_names() const {
    std::vector<std::string> names;
    for (const auto& name : header_names()) {
        if (name != "Host" && name != "User-Agent" && name != "Accept") {
            names.push_back(name);
        }
    }
    return names;
}

// What the relay learns of one connection and what a handler tells it to do with the answer.
struct ConnectionControl {
    std::string head;  // the request head as received, up to the blank line
    bool head_complete = false;
    // Read by the relay once the backend's status line has arrived; if set, the client gets none
    // of the answer.
    bool drop = false;
    std::string reason;
};

struct CloudTestServer::Impl {
    Options options;
    std::unique_ptr<Certificate> certificate;
    // Empty over HTTP, which is how the destructor knows there is no file to remove.
    std::filesystem::path certificate_path;
    std::unique_ptr<httplib::Server> server;
    std::thread server_thread;
    // The httplib server's port. Over HTTPS the front port, the one clients are given, is the same
    // number; over HTTP it belongs to the relay.
    uint16_t backend_port = 0;
    uint16_t front_port = 0;

    // The relay (HTTP only).
    int front_fd = -1;
    std::thread accept_thread;
    std::vector<std::thread> relay_threads;
    // Atomic because the accept and relay loops read it without the mutex.
    std::atomic<bool> stopping{false};

    // Guards the answers, the journal, the connection notes, the release counter and the list of
    // relay threads. Nothing may sleep or join a thread while holding it, or handlers and relays
    // would stand still.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::map<CloudRoute, std::deque<ScriptedAnswer>> queued;
    std::map<CloudRoute, ScriptedAnswer> defaults;
    std::vector<RecordedRequest> journal;
    std::map<int, ConnectionControl> connections;  // by the relay's port towards the backend
    uint64_t release_generation = 0;

    // Queued answers come first and are used up one per request; then the route's lasting answer,
    // if a test set one; then the built-in default.
    ScriptedAnswer next_answer(CloudRoute route) {
        std::lock_guard lock(mutex);
        auto& queue = queued[route];
        if (!queue.empty()) {
            ScriptedAnswer answer = std::move(queue.front());
            queue.pop_front();
            return answer;
        }
        const auto found = defaults.find(route);
        if (found != defaults.end()) {
            return found->second;
        }
        ScriptedAnswer answer;
        answer.status = route_default_status(route);
        answer.body = std::string(route_default_body(route));
        return answer;
    }

    // Waits for a release() after `generation` (or the end of the server).
    void wait_for_release(uint64_t generation) {
        std::unique_lock lock(mutex);
        // Testing for a changed number, rather than waiting for a signal, keeps an early release
        // from being lost: a request that arrived in generation 0 passes at once if the counter is
        // already 1.
        changed.wait(lock, [&] { return stopping || release_generation != generation; });
    }

    // Prefers the raw head kept by the relay, since httplib's own header container doesn't
    // preserve arrival order. The backend's remote port is the relay socket's local port, which is
    // the key in `connections`. The search gives up after 200 tries of 5 ms, about a second, and
    // then falls back to httplib's headers.
    HeaderList request_headers(const httplib::Request& request) {
        if (!options.https) {
            for (int attempt = 0; attempt < 200; ++attempt) {
                {
                    // The lock ends before the sleep, so the relay can store the head in the
                    // meantime.
                    std::lock_guard lock(mutex);
                    const auto found = connections.find(request.remote_port);
                    if (found != connections.end() && found->second.head_complete) {
                        return parse_head_headers(found->second.head);
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        HeaderList headers;
        for (const auto& [name, value] : request.headers) {
            // httplib adds these four entries to the headers itself; the client didn't send them.
            if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" &&
                name != "LOCAL_PORT") {
                headers.emplace_back(name, value);
            }
        }
        return headers;
    }

    // Returns the release generation the request arrived in: a release() after this point
    // lets it go, even one that comes before the handler starts to wait.
    uint64_t record(RecordedRequest entry) {
        std::lock_guard lock(mutex);
        journal.push_back(std::move(entry));
        changed.notify_all();
        return release_generation;
    }

    void tell_relay(const httplib::Request& request, const ScriptedAnswer& answer) {
        std::lock_guard lock(mutex);
        auto& control = connections[request.remote_port];
        // A stalled request is dropped as well: once released, its handler still produces a 500,
        // and this keeps the client from seeing it.
        control.drop = answer.fault == Fault::DropConnection || answer.fault == Fault::Stall;
        control.reason = answer.reason;
    }

    void handle(CloudRoute route, const httplib::Request& request, httplib::Response& response,
                const httplib::ContentReader* reader) {
        // Taken before the body is read, because the answer decides whether to stall and how
        // slowly to read. Queued answers therefore go to requests in the order their handlers
        // start.
        ScriptedAnswer answer = next_answer(route);
        RecordedRequest entry;
        entry.route = route;
        entry.method = request.method;
        entry.target = request.target;
        entry.headers = request_headers(request);
        // The body is left unread, so the journal entry has none. The request is recorded before
        // the wait begins, which lets a test wait for it to arrive and then release it.
        if (answer.fault == Fault::Stall) {
            tell_relay(request, answer);
            wait_for_release(record(entry));
            response.status = 500;
            return;
        }
        if (reader && request.is_multipart_form_data()) {
            // The library hands multipart bodies over only part by part (an absent file name or
            // type arrives as an empty text).
            std::vector<FormPart> parts;
            (*reader)(
                [&](const httplib::MultipartFormData& header) {
                    parts.push_back(FormPart{header.name,
                                             header.filename.empty()
                                                 ? std::nullopt
                                                 : std::optional<std::string>(header.filename),
                                             header.content_type.empty()
                                                 ? std::nullopt
                                                 : std::optional<std::string>(header.content_type),
                                             {}});
                    return true;
                },
                [&](const char* data, size_t size) {
                    // A part's header callback comes before its data, so the last part is the one
                    // being filled. The data may come in several pieces, hence the append.
                    parts.back().bytes.append(data, size);
                    return true;
                });
            entry.parts = std::move(parts);
        } else if (reader) {
            (*reader)([&](const char* data, size_t size) {
                entry.body.append(data, size);
                // Pausing after each piece makes the server a slow reader, so a large upload takes
                // noticeable time.
                if (answer.read_pause.count() > 0) {
                    std::this_thread::sleep_for(answer.read_pause);
                }
                return true;
            });
        } else {
            entry.body = request.body;
        }
        // Recorded after the whole body was read and before any answer goes out: a client that has
        // its answer, or a test whose wait succeeded, finds the complete request in the journal.
        const uint64_t generation = record(std::move(entry));
        if (answer.hold) {
            wait_for_release(generation);
        }
        if (answer.delay.count() > 0) {
            std::this_thread::sleep_for(answer.delay);
        }
        // This must come before the handler returns, because httplib sends the response then and
        // the relay looks up the note when the first answer line arrives.
        tell_relay(request, answer);
        response.status = answer.status;
        for (const auto& [name, value] : answer.headers) {
            response.set_header(name, value);
        }
        if (answer.fault == Fault::CloseMidBody) {
            auto body = std::make_shared<std::string>(answer.body);
            // Promises 64 bytes more than the body has and sends half of it. A body of 10 bytes is
            // announced as 74; the first call, at offset 0, writes 5, and the next, at offset 5,
            // returns false, which makes httplib give up the connection. The body is shared
            // because the provider runs after this method has returned.
            response.set_content_provider(body->size() + 64, answer.content_type,
                                          [body](size_t offset, size_t, httplib::DataSink& sink) {
                                              if (offset == 0 && !body->empty()) {
                                                  sink.write(body->data(), body->size() / 2);
                                              }
                                              return offset == 0 && !body->empty() ? true : false;
                                          });
            return;
        }
        if (!answer.body.empty()) {
            response.set_content(answer.body, answer.content_type);
        }
    }

    // GET handlers get no reader; the other methods take one, so the handler itself controls how
    // the body is read. A method other than GET, POST or PUT is registered as DELETE.
    void add_route(httplib::Server& target, const std::string& method, const std::string& pattern,
                   CloudRoute route) {
        if (method == "GET") {
            target.Get(pattern,
                       [this, route](const httplib::Request& request, httplib::Response& response) {
                           handle(route, request, response, nullptr);
                       });
            return;
        }
        auto handler = [this, route](const httplib::Request& request, httplib::Response& response,
                                     const httplib::ContentReader& reader) {
            handle(route, request, response, &reader);
        };
        if (method == "POST") {
            target.Post(pattern, handler);
        } else if (method == "PUT") {
            target.Put(pattern, handler);
        } else {
            target.Delete(pattern, handler);
        }
    }

    void add_routes(httplib::Server& target) {
        // Leading slashes may repeat: a base address with a trailing slash gives "//api/...".
        add_route(target, "POST", "/+api/auth/login", CloudRoute::Login);
        add_route(target, "POST", "/+api/auth/register", CloudRoute::Register);
        add_route(target, "GET", "/+api/auth/me", CloudRoute::Me);
        add_route(target, "POST", "/+api/auth/logout", CloudRoute::Logout);
        add_route(target, "POST", "/+api/auth/forgot-password", CloudRoute::ForgotPassword);
        add_route(target, "POST", "/+api/uploads", CloudRoute::Uploads);
        add_route(target, "DELETE", "/+api/uploads/(.+)", CloudRoute::DeleteUpload);
        add_route(target, "POST", "/+api/videos", CloudRoute::Videos);
        add_route(target, "POST", "/+api/videos/(.+)/complete", CloudRoute::VideoComplete);
        add_route(target, "POST", "/+api/feedback", CloudRoute::Feedback);
        add_route(target, "PUT", "/+storage/(.*)", CloudRoute::Storage);
        add_route(target, "GET", "/+api/updates/([^/]+)/([^/]+)/([^/]+)", CloudRoute::Updates);
        add_route(target, "GET", "/+download/(.+)", CloudRoute::Download);
        // httplib uses the first pattern that matches, in the order of registration. The catch-all
        // has to come last, or requests for the routes above would be journaled as unknown.
        for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
            add_route(target, method, ".*", CloudRoute::Unknown);
        }
    }

    // One relayed connection: the client's bytes go to the backend as they come, the head is
    // kept for the journal; the backend's answer goes back unless the handler asked to drop it,
    // with the status line's reason phrase replaced when the handler gave one.
    void relay(int client_fd) {
        const int backend_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(backend_port);
        if (::connect(backend_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(backend_fd);
            ::close(client_fd);
            return;
        }
        socklen_t length = sizeof(address);
        ::getsockname(backend_fd, reinterpret_cast<sockaddr*>(&address), &length);
        // The handler sees this same number as the remote port of its request, which is how both
        // sides find the shared entry.
        const int key = ntohs(address.sin_port);
        {
            std::lock_guard lock(mutex);
            // The kernel may hand out a port again, so the entry starts fresh and a handler can't
            // pick up the head of an earlier connection.
            connections[key] = ConnectionControl{};
        }
        bool client_open = true;
        bool first_answer_bytes = true;
        std::string status_line;
        char buffer[65536];
        while (!stopping) {
            // Once the client has ended its side, its input is no longer asked for, while the
            // answer may still flow back. The 100 ms limit on the poll bounds how long a stop goes
            // unnoticed.
            pollfd fds[2] = {{client_fd, static_cast<short>(client_open ? POLLIN : 0), 0},
                             {backend_fd, POLLIN, 0}};
            if (::poll(fds, 2, 100) < 0) {
                break;
            }
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t got = ::recv(client_fd, buffer, sizeof(buffer), 0);
                if (got <= 0) {
                    // Passes the end of the client's input on to the backend; only the sending
                    // side is shut, so the answer can still be read.
                    client_open = false;
                    ::shutdown(backend_fd, SHUT_WR);
                } else {
                    {
                        std::lock_guard lock(mutex);
                        auto& control = connections[key];
                        if (!control.head_complete) {
                            // Stored before the bytes are forwarded, so the head is in place by
                            // the time the backend can run a handler for it.
                            control.head.append(buffer, static_cast<size_t>(got));
                            // The search covers everything gathered so far, so a blank line split
                            // over two reads is found. Keeping `end + 2` characters leaves the
                            // last header its line break and cuts off the blank line and any body
                            // bytes that came along.
                            const auto end = control.head.find("\r\n\r\n");
                            if (end != std::string::npos) {
                                control.head.resize(end + 2);
                                control.head_complete = true;
                            }
                        }
                    }
                    if (!send_all(backend_fd, buffer, static_cast<size_t>(got))) {
                        break;
                    }
                }
            }
            if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t got = ::recv(backend_fd, buffer, sizeof(buffer), 0);
                if (got <= 0) {
                    break;
                }
                std::string chunk(buffer, static_cast<size_t>(got));
                // The answer is held back until its status line is complete, since that is where
                // dropping and the reason phrase are decided. Later pieces go straight through.
                if (first_answer_bytes) {
                    status_line += chunk;
                    const auto line_end = status_line.find("\r\n");
                    if (line_end == std::string::npos) {
                        continue;
                    }
                    first_answer_bytes = false;
                    ConnectionControl control;
                    {
                        std::lock_guard lock(mutex);
                        control = connections[key];
                    }
                    // Leaving the loop here closes both sockets before a single byte of the answer
                    // was sent, so the client sees the connection end without a response.
                    if (control.drop) {
                        break;
                    }
                    if (!control.reason.empty()) {
                        // "HTTP/1.1 200 OK" -> "HTTP/1.1 200 {reason}"
                        const auto second_space = status_line.find(' ', status_line.find(' ') + 1);
                        // In "HTTP/1.1 200 OK" the second space is at 12 and the line ends at 15.
                        // The first 13 characters are kept, the reason is put in, and the text
                        // goes on from the line break, including headers that came in the same
                        // read.
                        status_line = status_line.substr(0, second_space + 1) + control.reason +
                                      status_line.substr(line_end);
                    }
                    chunk = std::move(status_line);
                }
                if (!send_all(client_fd, chunk.data(), chunk.size())) {
                    break;
                }
            }
        }
        ::close(backend_fd);
        ::close(client_fd);
    }

    void accept_loop() {
        while (!stopping) {
            // Polling with a limit, rather than blocking in `accept4`, lets the loop notice the
            // stop within about 100 ms.
            pollfd fd{front_fd, POLLIN, 0};
            if (::poll(&fd, 1, 100) <= 0) {
                continue;
            }
            const int client = ::accept4(front_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            // The destructor takes this list under the same lock. Finished relay threads stay in
            // it until then.
            std::lock_guard lock(mutex);
            relay_threads.emplace_back([this, client] { relay(client); });
        }
    }
};

CloudTestServer::CloudTestServer() : CloudTestServer(Options{}) {}

CloudTestServer::CloudTestServer(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = options;
    if (options.https) {
        impl_->certificate = make_throwaway_certificate();
        impl_->server =
            std::make_unique<httplib::SSLServer>(impl_->certificate->cert, impl_->certificate->key);
        // Clients need the certificate as a file to trust it. `mkstemp` fills in the X's, so the
        // name must be a writable array; `fdopen` takes over the descriptor, and `fclose` closes
        // it.
        char name[] = "/tmp/kestrova-test-cert-XXXXXX";
        const int fd = ::mkstemp(name);
        FILE* file = ::fdopen(fd, "w");
        PEM_write_X509(file, impl_->certificate->cert);
        std::fclose(file);
        impl_->certificate_path = name;
    } else {
        impl_->server = std::make_unique<httplib::Server>();
    }
    impl_->server->set_read_timeout(30, 0);
    impl_->server->set_write_timeout(30, 0);
    // One request per connection: the relay keeps one head and examines one status line for each,
    // so a second request on the same connection would be matched with the first one's head.
    impl_->server->set_keep_alive_max_count(1);
    impl_->add_routes(*impl_->server);
    // Binding happens here rather than in the thread, so the port is known before anything uses it
    // and a failure is thrown to the test.
    const int port = impl_->server->bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        throw std::runtime_error("the test server could not bind");
    }
    impl_->backend_port = static_cast<uint16_t>(port);
    impl_->server_thread = std::thread([this] { impl_->server->listen_after_bind(); });
    if (options.https) {
        // No relay over HTTPS: it would see only encrypted bytes and couldn't read the head or
        // change the status line.
        impl_->front_port = impl_->backend_port;
    } else {
        impl_->front_fd = listen_loopback(&impl_->front_port);
        impl_->accept_thread = std::thread([this] { impl_->accept_loop(); });
    }
    // httplib's `stop` acts on a running server, so the constructor waits for that state;
    // otherwise an object destroyed right away could find nothing to stop and then wait for its
    // thread.
    while (!impl_->server->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

CloudTestServer::~CloudTestServer() {
    {
        std::lock_guard lock(impl_->mutex);
        // Set under the mutex, so a handler that has just checked its condition can't miss the
        // notification and sleep on. Held and stalled requests are let go by this.
        impl_->stopping = true;
        impl_->changed.notify_all();
    }
    // The accept thread is joined before the relay list is taken, so no relay can be added
    // afterwards.
    if (impl_->accept_thread.joinable()) {
        impl_->accept_thread.join();
    }
    std::vector<std::thread> relays;
    {
        std::lock_guard lock(impl_->mutex);
        // The threads are moved out and joined without the lock, since a relay needs the mutex to
        // finish its current pass.
        relays.swap(impl_->relay_threads);
    }
    for (auto& thread : relays) {
        thread.join();
    }
    if (impl_->front_fd >= 0) {
        ::close(impl_->front_fd);
    }
    impl_->server->stop();
    impl_->server_thread.join();
    if (!impl_->certificate_path.empty()) {
        // The error-code form doesn't throw when the file is already gone, which matters inside a
        // destructor.
        std::error_code ignored;
        std::filesystem::remove(impl_->certificate_path, ignored);
    }
}

std::string CloudTestServer::base_url() const {
    return std::string(impl_->options.https ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(impl_->front_port);
}

uint16_t CloudTestServer::port() const {
    return impl_->front_port;
}

std::string CloudTestServer::certificate_file() const {
    return impl_->certificate_path;
}

// Queues an answer for one request; several calls are used up in the order they were made.
void CloudTestServer::answer(CloudRoute route, ScriptedAnswer answer) {
    std::lock_guard lock(impl_->mutex);
    impl_->queued[route].push_back(std::move(answer));
}

// Replaces the route's previous lasting answer. Answers still queued for the route are used before
// it.
void CloudTestServer::answer_always(CloudRoute route, ScriptedAnswer answer) {
    std::lock_guard lock(impl_->mutex);
    impl_->defaults[route] = std::move(answer);
}

// Returns a copy made under the lock, so a test can go through it while further requests arrive.
std::vector<RecordedRequest> CloudTestServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->journal;
}

std::vector<RecordedRequest> CloudTestServer::requests(CloudRoute route) const {
    std::lock_guard lock(impl_->mutex);
    std::vector<RecordedRequest> found;
    for (const auto& entry : impl_->journal) {
        if (entry.route == route) {
            found.push_back(entry);
        }
    }
    return found;
}

size_t CloudTestServer::count(CloudRoute route) const {
    return requests(route).size();
}

// Counts from the start of the journal, so requests that came before the call are included and `n`
// is a total, not a number of new ones. Returns false if the total isn't reached in time.
bool CloudTestServer::wait_for(CloudRoute route, size_t n,
                               std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] {
        return static_cast<size_t>(std::count_if(
                   impl_->journal.begin(), impl_->journal.end(),
                   [&](const RecordedRequest& entry) { return entry.route == route; })) >= n;
    });
}

// Lets go the requests recorded so far that are held or stalled. One recorded later gets the new
// number and waits for the next release.
void CloudTestServer::release() {
    std::lock_guard lock(impl_->mutex);
    ++impl_->release_generation;
    impl_->changed.notify_all();
}

ScriptedAnswer answer_with(int status, std::string body) {
    ScriptedAnswer answer;
    answer.status = status;
    answer.body = std::move(body);
    return answer;
}

// The status is 200. For a dropped or stalled request the client sees neither status nor body; the
// body counts when the connection is to close in its middle.
ScriptedAnswer answer_with_fault(Fault fault, std::string body) {
    ScriptedAnswer answer = answer_with(200, std::move(body));
    answer.fault = fault;
    return answer;
}

// Listening for a moment finds a free port, and closing it again leaves nobody there, so a
// connection is refused as long as no other program takes the port.
uint16_t refused_port() {
    uint16_t port = 0;
    const int fd = listen_loopback(&port);
    ::close(fd);
    return port;
}

}  // namespace kestrova::test
