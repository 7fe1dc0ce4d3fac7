/*
 * Turns a command's outcome into a success flag and finished JSON text when the answer is built,
 * so that sending it only has to choose which call of the responder receives that text.
 */
#include "commands/answer.h"

namespace kestrova {
namespace {

// Compact JSON; bytes that are not valid UTF-8 become U+FFFD instead of failing the answer.
std::string compact(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

Answer Answer::null() {
    return Answer(true, "null");
}

Answer Answer::success(const nlohmann::ordered_json& value) {
    return Answer(true, compact(value));
}

Answer Answer::error(const AppError& error) {
    return Answer(false, compact(serialize_app_error(error)));
}

Answer Answer::text(std::string_view text) {
    return Answer(false, compact(nlohmann::ordered_json(std::string(text))));
}

Answer Answer::withheld() {
    Answer answer(true, "null");
    answer.withheld_ = true;
    return answer;
}

void Answer::send(Responder& responder) const {
    // Tested first because a withheld answer also carries a true ok_ and the text null, and would
    // otherwise resolve the call.
    if (withheld_) {
        responder.withhold();
    } else if (ok_) {
        responder.resolve_json(json_);
    } else {
        responder.reject_json(json_);
    }
}

}  // namespace kestrova
