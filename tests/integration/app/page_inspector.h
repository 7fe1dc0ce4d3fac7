#pragma once
// The real program's main page reached through WebKit's remote inspector: the program started
// with `environment()` serves the inspector on a loopback port, and the test runs the page's
// own `invoke` there, so a command reaches the program exactly as the page's code sends it.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova::test {

class PageInspector {
  public:
    PageInspector();
    // The page at `page` ("index.html?video-bar=1") of another window of the program that
    // `program` inspects.
    PageInspector(const PageInspector& program, const std::string& page);
    ~PageInspector();
    PageInspector(const PageInspector&) = delete;
    PageInspector& operator=(const PageInspector&) = delete;

    // "NAME=value" for the program's environment.
    std::string environment() const;

    // Waits until the page can be inspected and connects to it; false after a minute.
    bool connect();

    // A command called from the page whose answer has not been awaited yet.
    struct Pending {
        std::string promise;  // the inspector's handle of the call's promise; empty: not sent
    };
    // Calls `invoke(command, args)` in the page; `args_json` is a JSON object.
    Pending start(const std::string& command, const std::string& args_json = "{}");
    // The call's answer as JSON text, "error: <reason as JSON or text>" for a rejection, or
    // empty when none came within `limit`.
    std::string finish(const Pending& call,
                       std::chrono::milliseconds limit = std::chrono::seconds(30));
    std::string invoke(const std::string& command, const std::string& args_json = "{}") {
        return finish(start(command, args_json));
    }
    // The value of a script expression in the page, as `finish` gives it.
    std::string evaluate(const std::string& expression) {
        return finish(start_script("Promise.resolve().then(() => (" + expression + "))"));
    }

  private:
    // Runs a script whose value is a promise; its answer is the promise's outcome as above.
    Pending start_script(const std::string& promise_expression);
    // Sends one inspector request to the page and waits for its reply (JSON text; empty when
    // none came).
    std::string request(const std::string& method, const std::string& params_json,
                        std::chrono::milliseconds limit);
    std::string page_socket_path() const;
    bool send_frame(const std::string& text);
    // The next text message, or empty after `limit`.
    std::string receive_message(std::chrono::milliseconds limit);

    uint16_t port_ = 0;
    std::string listed_as_;  // how the server's list of pages shows the page's address
    int socket_ = -1;
    std::string target_;
    std::string received_;  // bytes read past the last whole frame
    int next_id_ = 1;
};

}  // namespace kestrova::test
