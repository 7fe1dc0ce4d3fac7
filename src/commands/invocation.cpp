/*
 * Keeps every call to one answer at most, through an atomic flag that is claimed before the sink
 * runs.
 */
#include "commands/invocation.h"

namespace kestrova {

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) {
    state_->sink = std::move(sink);
}

Responder::~Responder() {
    // A moved-from responder has no state and stays silent here.
    if (state_ && !state_->answered.load()) {
        answer(false, nlohmann::ordered_json("the command ended without an answer").dump());
    }
}

void Responder::resolve_json(std::string json_text) {
    answer(true, std::move(json_text));
}

void Responder::reject_json(std::string json_text) {
    answer(false, std::move(json_text));
}

void Responder::withhold() {
    if (state_) {
        state_->answered.store(true);
    }
}

bool Responder::answered() const {
    return state_ && state_->answered.load();
}

void Responder::answer(bool ok, std::string body) {
    // `exchange` returns the old value, so of two racing threads just one sees false and reaches
    // the sink.
    if (!state_ || state_->answered.exchange(true)) {
        return;
    }
    if (state_->sink) {
        state_->sink(ok, std::move(body));
    }
}

}  // namespace kestrova
