/*
 * Speaks WebKit's remote inspector protocol over a hand-written WebSocket client on loopback. The
 * program must be started with environment() first; connect() then finds the page's socket path,
 * upgrades the connection and learns the target id that request() puts in every call. Bytes that
 * arrive early wait in received_, from which receive_message() cuts whole frames. A script call
 * runs in two steps, start_script() for the promise and finish() for its outcome, and failures
 * along the way come back as empty text.
 */
#include "page_inspector.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <random>

#include <nlohmann/json.hpp>

#include "program_on_screen.h"

namespace kestrova::test {
namespace {

using Clock = std::chrono::steady_clock;

// The page the program's main window shows; the overlay's address carries a query.
std::string listed_address(const std::string& page) {
    // The closing tag is part of the match, so the same page followed by a query is not found.
    return "kestrova://localhost/" + page + "</div>";
}

// The caller owns the returned descriptor; -1 means that nothing accepted the connection.
int connect_loopback(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        return fd;
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return -1;
}

// Whether a listening socket could take `port` now.
bool bindable(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed socket() counts as not free too, so the caller simply tries another port.
    const bool free =
        fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return free;
}

// A port nobody listens on now, which the program takes a moment later. It lies below the
// kernel's range for the other ends of connections, which any test's connection may take in
// that moment, and it is drawn at random so that tests started side by side pick apart.
uint16_t free_loopback_port() {
    constexpr uint16_t kLowest = 10'000;
    constexpr uint16_t kBelow = 32'768;  // where Linux's default local port range begins
    std::random_device entropy;
    std::mt19937 generator(entropy());
    // Both ends of the distribution are inclusive, hence the minus one: ports 10000 to 32767 can
    // be drawn.
    std::uniform_int_distribution<uint32_t> pick(kLowest, kBelow - 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto port = static_cast<uint16_t>(pick(generator));
        if (bindable(port)) {
            return port;
        }
    }
    // Zero tells that a hundred draws found no free port.
    return 0;
}

bool send_all(int fd, const std::string& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
        // send() may take only part of the bytes, so the loop goes on from `sent`. MSG_NOSIGNAL
        // makes a closed peer an error here instead of a SIGPIPE that would end the test process.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Appends what arrives before `deadline`; false when the peer closed or time ran out.
bool receive_some(int fd, std::string& into, Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd ready{fd, POLLIN, 0};
    // A deadline already past must not reach poll(), where a negative timeout means waiting
    // forever.
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
        return false;
    }
    char buffer[65536];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
        return false;
    }
    into.append(buffer, static_cast<size_t>(n));
    return true;
}

// `header` is the offset at which the data begins and `size` the data's length, so their sum is
// the length of the whole frame.
struct FrameBounds {
    size_t header;
    uint64_t size;
};

// Where the data of the frame at the start of `bytes` lies, once the whole frame is there. A
// frame: FIN and opcode, a 7-bit length (126 and 127 announce 16 or 64 more bits), then the
// data, unmasked from a server.
std::optional<FrameBounds> whole_frame(const std::string& bytes) {
    if (bytes.size() < 2) {
        return std::nullopt;
    }
    const uint8_t short_size = static_cast<uint8_t>(bytes[1]) & 0x7F;
    const size_t extra = short_size == 126 ? 2 : short_size == 127 ? 8 : 0;
    if (bytes.size() < 2 + extra) {
        return std::nullopt;
    }
    // Under 126 the short length is the size itself; 126 and 127 are only markers, so the size is
    // then built from the following bytes, highest first. For example, 0x81 0x7E 0x01 0x00 gives
    // extra 2 and size 256, so the data starts at offset 4 and the frame is whole at 260 bytes.
    uint64_t size = extra == 0 ? short_size : 0;
    for (size_t i = 0; i < extra; ++i) {
        size = (size << 8) | static_cast<uint8_t>(bytes[2 + i]);
    }
    if (bytes.size() < 2 + extra + size) {
        return std::nullopt;
    }
    return FrameBounds{2 + extra, size};
}

}  // namespace

// The port is chosen at construction because environment() must name it before the program starts.
PageInspector::PageInspector()
    : port_(free_loopback_port()), listed_as_(listed_address("index.html")) {}

// Attaches to another page of the same program: the port is shared, while the socket and the
// target are this object's own once connect() has run.
PageInspector::PageInspector(const PageInspector& program, const std::string& page)
    : port_(program.port_), listed_as_(listed_address(page)) {}

PageInspector::~PageInspector() {
    if (socket_ >= 0) {
        ::close(socket_);
    }
}

// WebKit reads this variable in the program's process and serves its inspector at that address.
std::string PageInspector::environment() const {
    return "WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:" + std::to_string(port_);
}

// The server's list of inspectable pages is an HTML page; each entry names the page's address
// and then the path of its inspector socket.
std::string PageInspector::page_socket_path() const {
    const int fd = connect_loopback(port_);
    if (fd < 0) {
        return {};
    }
    std::string listing;
    // "Connection: close" lets the loop below read until the server hangs up, with no need to
    // parse a content length; the deadline bounds it otherwise.
    if (send_all(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")) {
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (receive_some(fd, listing, deadline)) {
        }
    }
    ::close(fd);
    const size_t page = listing.find(listed_as_);
    // A search that starts from npos finds nothing, so one failed find carries through to the
    // check of all three.
    const size_t path = listing.find("/socket/", page);
    const size_t end = listing.find('\'', path);
    if (page == std::string::npos || path == std::string::npos || end == std::string::npos) {
        return {};
    }
    return listing.substr(path, end - path);
}

bool PageInspector::connect() {
    std::string path;
    // The program may still be starting, so a refused connection or a list without the page means
    // another try.
    if (!wait_until([&] { return !(path = page_socket_path()).empty(); })) {
        return false;
    }
    socket_ = connect_loopback(port_);
    if (socket_ < 0 ||
        !send_all(socket_, "GET " + path +
                               " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                               "Connection: Upgrade\r\nSec-WebSocket-Key: "
                               "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")) {
        return false;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    size_t header_end = std::string::npos;
    while ((header_end = received_.find("\r\n\r\n")) == std::string::npos) {
        if (!receive_some(socket_, received_, deadline)) {
            return false;
        }
    }
    // The status must stand within the header. A missing 101 gives npos, which is also greater
    // than header_end, and so fails as well.
    if (received_.find(" 101 ") > header_end) {
        return false;
    }
    // Only the header is dropped: the first frames may have arrived in the same read.
    received_.erase(0, header_end + 4);
    // The server first names the page's target, to which every request is addressed.
    for (;;) {
        const std::string message = receive_message(std::chrono::seconds(30));
        if (message.empty()) {
            return false;
        }
        const auto event = nlohmann::json::parse(message, nullptr, false);
        if (event.value("method", "") == "Target.targetCreated") {
            target_ = event["params"]["targetInfo"].value("targetId", "");
            return !target_.empty();
        }
    }
}

bool PageInspector::send_frame(const std::string& text) {
    std::string frame(1, '\x81');  // a whole text message
    const size_t size = text.size();
    // The 0x80 bit announces the mask. A text of 300 bytes takes the second form: 0xFE, then 0x01
    // and 0x2C, since 300 is 1 * 256 + 44.
    if (size < 126) {
        frame += static_cast<char>(0x80 | size);
    } else if (size < 65536) {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(size >> 8);
        frame += static_cast<char>(size & 0xFF);
    } else {
        frame += static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8) {
            frame += static_cast<char>((size >> shift) & 0xFF);
        }
    }
    // A client masks what it sends.
    std::mt19937 random(std::random_device{}());
    char mask[4];
    for (char& byte : mask) {
        byte = static_cast<char>(random());
    }
    frame.append(mask, 4);
    for (size_t i = 0; i < size; ++i) {
        frame += static_cast<char>(text[i] ^ mask[i % 4]);
    }
    return send_all(socket_, frame);
}

// One deadline covers the whole message, however many frames it spans. Empty text means that time
// ran out or the connection closed.
std::string PageInspector::receive_message(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::string message;
    for (;;) {
        const auto frame = whole_frame(received_);
        if (!frame) {
            if (!receive_some(socket_, received_, deadline)) {
                return {};
            }
            continue;
        }
        const auto first = static_cast<uint8_t>(received_[0]);
        const uint8_t opcode = first & 0x0F;
        const bool data = opcode == 0x0 || opcode == 0x1;  // continuation or text
        if (data) {
            message.append(received_, frame->header, frame->size);
        } else if (opcode == 0x8) {
            return {};  // closed
        }
        // Control frames are removed here too, without joining the message; they may arrive
        // between its fragments. Whatever follows this frame stays for the next call.
        received_.erase(0, frame->header + frame->size);
        // The top bit marks the last fragment; without it the loop goes on collecting.
        if (data && (first & 0x80)) {
            return message;
        }
    }
}

std::string PageInspector::request(const std::string& method, const std::string& params_json,
                                   std::chrono::milliseconds limit) {
    // The request travels as text inside an outer message to the target. The page's reply comes
    // back the same way, wrapped in a dispatch event, and is recognised by the inner id. Other
    // messages read meanwhile are discarded, so requests must not overlap on one inspector.
    const int id = next_id_++;
    const nlohmann::json inner = {
        {"id", id}, {"method", method}, {"params", nlohmann::json::parse(params_json)}};
    const nlohmann::json outer = {{"id", id},
                                  {"method", "Target.sendMessageToTarget"},
                                  {"params", {{"targetId", target_}, {"message", inner.dump()}}}};
    if (socket_ < 0 || !send_frame(outer.dump())) {
        return {};
    }
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // The time left is worked out anew for each message, so a stream of unrelated events
        // cannot stretch the limit.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const std::string message = receive_message(left);
        if (message.empty()) {
            return {};
        }
        const auto event = nlohmann::json::parse(message, nullptr, false);
        if (event.value("method", "") != "Target.dispatchMessageFromTarget") {
            continue;
        }
        const std::string text = event["params"].value("message", "");
        const auto reply = nlohmann::json::parse(text, nullptr, false);
        if (reply.is_object() && reply.value("id", 0) == id) {
            return text;
        }
    }
}

PageInspector::Pending PageInspector::start(const std::string& command,
                                            const std::string& args_json) {
    // `args_json` goes in as it is, since JSON text is also a JavaScript expression.
    return start_script("window.__KESTROVA__.invoke(" + nlohmann::json(command).dump() + ", " +
                        args_json + ")");
}

PageInspector::Pending PageInspector::start_script(const std::string& promise_expression) {
    // Both outcomes become a string, so finish() can read them alike: an answer as its JSON text,
    // a rejection with 'busy' as "error: busy". undefined is replaced by null because
    // JSON.stringify(undefined) gives no text.
    const std::string call =
        "(" + promise_expression +
        ").then((answer) => JSON.stringify(answer === undefined ? null : answer),"
        " (reason) => 'error: ' + (typeof reason === 'string' ? reason : JSON.stringify(reason)))";
    const auto reply = nlohmann::json::parse(
        request("Runtime.evaluate", nlohmann::json({{"expression", call}}).dump(),
                std::chrono::seconds(30)),
        nullptr, false);
    if (!reply.is_object() || !reply.contains("result")) {
        return {};
    }
    // The evaluation asks for no value, so the promise comes back as an object id. That id lets
    // finish() wait for it in a later request, with others made in between.
    return {reply["result"]["result"].value("objectId", "")};
}

std::string PageInspector::finish(const Pending& call, std::chrono::milliseconds limit) {
    // An empty id means that the start failed, so there is nothing to wait for.
    if (call.promise.empty()) {
        return {};
    }
    const auto reply = nlohmann::json::parse(
        request("Runtime.awaitPromise",
                nlohmann::json({{"promiseObjectId", call.promise}, {"returnByValue", true}}).dump(),
                limit),
        nullptr, false);
    if (!reply.is_object() || !reply.contains("result")) {
        return {};
    }
    return reply["result"]["result"].value("value", "");
}

}  // namespace kestrova::test
