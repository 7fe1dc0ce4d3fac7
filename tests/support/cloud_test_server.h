#pragma once
// A loopback stand-in for the cloud service: the API routes, a storage PUT route, the update
// route and a download route, with scripted answers per route and a journal of every request.
//
// Plain HTTP runs behind a small relay that sees the raw bytes, so the journal holds the
// request head exactly as sent (raw target, header names with their case, in order), and
// answers can carry a custom reason phrase or be dropped without a byte. HTTPS serves the same
// routes with a throwaway certificate made at start; there the journal's headers come from
// the parser (sorted by name) and reason phrases are the library's.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova::test {

enum class CloudRoute {
    Login,           // POST /api/auth/login
    Register,        // POST /api/auth/register
    Me,              // GET /api/auth/me
    Logout,          // POST /api/auth/logout
    ForgotPassword,  // POST /api/auth/forgot-password
    Uploads,         // POST /api/uploads
    DeleteUpload,    // DELETE /api/uploads/{id}
    Videos,          // POST /api/videos
    VideoComplete,   // POST /api/videos/{id}/complete
    Feedback,        // POST /api/feedback
    Storage,         // PUT /storage/{key}
    Updates,         // GET /api/updates/{target}/{arch}/{version}
    Download,        // GET /download/{name}
    Unknown,         // anything else: answered 404
};

struct FormPart {
    std::string name;
    std::optional<std::string> filename;
    std::optional<std::string> content_type;
    std::string bytes;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    CloudRoute route = CloudRoute::Unknown;
    std::string method;
    std::string target;  // the request-target exactly as sent
    HeaderList headers;  // as received (HTTP: in order, with their case)
    std::string body;
    std::optional<std::vector<FormPart>> parts;  // for multipart/form-data bodies

    // The first value of a header, its name compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
    size_t header_count(std::string_view name) const;
    std::vector<std::string> header_names() const;
    // The names in order, without the Host, User-Agent and Accept headers every request carries.
    std::vector<std::string> program_header_names() const;
};

enum class Fault {
    None,
    DropConnection,  // close the connection without sending anything (HTTP only)
    CloseMidBody,    // send the status line, headers and half the body, then close
    Stall,           // read nothing more and answer nothing until release(), then drop
};

struct ScriptedAnswer {
    int status = 200;
    std::string reason;  // a reason phrase to send instead of the standard one (HTTP only)
    std::string body;
    std::string content_type = "application/json";
    HeaderList headers;
    std::chrono::milliseconds delay{0};       // before the status line
    std::chrono::milliseconds read_pause{0};  // between chunks of the request body read
    Fault fault = Fault::None;
    bool hold = false;  // answer only after release()
};

// Shorthands for the common answers.
ScriptedAnswer answer_with(int status, std::string body = {});
ScriptedAnswer answer_with_fault(Fault fault, std::string body = {});

class CloudTestServer {
  public:
    struct Options {
        bool https = false;
    };

    CloudTestServer();
    explicit CloudTestServer(Options options);
    ~CloudTestServer();
    CloudTestServer(const CloudTestServer&) = delete;
    CloudTestServer& operator=(const CloudTestServer&) = delete;

    // "http://127.0.0.1:{port}" (or https), without a trailing slash.
    std::string base_url() const;
    uint16_t port() const;
    // The PEM file of the throwaway certificate (HTTPS only; empty otherwise).
    std::string certificate_file() const;

    // Queues one answer for the route; queued answers are used in order, then the default.
    void answer(CloudRoute route, ScriptedAnswer answer);
    // Replaces the route's default answer.
    void answer_always(CloudRoute route, ScriptedAnswer answer);

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(CloudRoute route) const;
    size_t count(CloudRoute route) const;
    // Waits until `n` requests of the route have arrived (held answers arrive before release).
    bool wait_for(CloudRoute route, size_t n,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

    // Lets every held or stalled answer go.
    void release();

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// A loopback port that refuses connections (bound, then closed), for "no answer" cases.
uint16_t refused_port();

}  // namespace kestrova::test
