#pragma once
// What travels between a page and the command layer: one call (its name, the calling window,
// JSON arguments or a raw body with headers) and the responder that answers it exactly once.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "values/payload.h"

namespace kestrova {

struct Invocation {
    std::string command;
    std::string window_label;
    Payload payload;
};

// Answers one call. `resolve` carries the success JSON text, `reject` the error JSON text (an
// error object or a JSON string). Only the first answer is delivered, from any thread; a
// responder dropped without an answer rejects with a text so the page never waits forever.
class Responder {
  public:
    using Sink = std::function<void(bool ok, std::string json_body)>;

    explicit Responder(Sink sink);
    Responder(Responder&&) noexcept = default;
    Responder& operator=(Responder&&) noexcept = default;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder();

    void resolve_json(std::string json_text);
    void reject_json(std::string json_text);
    void resolve(const nlohmann::ordered_json& value) { resolve_json(value.dump()); }
    void reject(const nlohmann::ordered_json& value) { reject_json(value.dump()); }
    void reject_text(const std::string& text) { reject(nlohmann::ordered_json(text)); }

    // Lets the call go without an answer, also none on destruction: for the one command
    // whose success ends the program before the page could use an answer.
    void withhold();

    bool answered() const;

  private:
    struct State {
        Sink sink;
        std::atomic<bool> answered{false};
    };
    void answer(bool ok, std::string body);
    std::shared_ptr<State> state_;
};

// The command layer's entry: every call that is not a shell ("plugin:") call lands here.
using InvokeHandler = std::function<void(Invocation, Responder)>;

// Whether the command layer has a command of exactly this name: the shell asks before it reads
// a call's body, so that a call to no command costs nothing.
using CommandLookup = std::function<bool(const std::string& command)>;

}  // namespace kestrova
