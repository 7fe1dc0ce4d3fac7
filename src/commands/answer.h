#pragma once
// The three shapes a page ever receives as a command's answer: success with a JSON value
// (null when there is none), an AppError object, or a text (a JSON string); and, for a command
// whose success ends the program, no answer at all.

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "commands/invocation.h"
#include "errors/app_error.h"
#include "system/result.h"

namespace kestrova {

class Answer {
  public:
    static Answer null();
    static Answer success(const nlohmann::ordered_json& value);
    // A success whose value is already compact JSON text in valid UTF-8 (a JsonWriter's output):
    // sent as it is, without a round through a JSON tree.
    static Answer success_json(std::string json_text);
    static Answer error(const AppError& error);
    static Answer text(std::string_view text);
    static Answer withheld();

    bool ok() const { return ok_; }
    const std::string& json() const { return json_; }

    void send(Responder& responder) const;

  private:
    Answer(bool ok, std::string json) : ok_(ok), json_(std::move(json)) {}
    bool ok_;
    std::string json_;
    bool withheld_ = false;
};

template <typename T>
struct IsResult : std::false_type {};
template <typename T, typename E>
struct IsResult<Result<T, E>> : std::true_type {
    using Value = T;
    using Error = E;
};

template <typename T>
nlohmann::ordered_json answer_json(const T& value);

// A value whose compact JSON text a JsonWriter prints, through `std::string json_text(const T&)`
// found by argument-dependent lookup: it is answered as that text, without a round through a
// JSON tree.
template <typename T>
concept PrintsJson = requires(const T& value) {
    { json_text(value) } -> std::convertible_to<std::string>;
};

// A success value as JSON: an absent optional is null; other values need a
// `to_json(nlohmann::ordered_json&, const T&)` found by argument-dependent lookup.
template <typename T>
nlohmann::ordered_json answer_json(const std::optional<T>& value) {
    return value ? answer_json(*value) : nlohmann::ordered_json(nullptr);
}

template <typename T>
nlohmann::ordered_json answer_json(const T& value) {
    return nlohmann::ordered_json(value);
}

// A success value as the command's answer.
template <typename T>
Answer success_answer(const T& value) {
    if constexpr (PrintsJson<T>) {
        return Answer::success_json(json_text(value));
    } else {
        return Answer::success(answer_json(value));
    }
}

// What a command body gives back, as its answer:
//   Answer                       as it is;
//   Result<T or void, AppError>  success, or the AppError object;
//   Result<T or void, string>    success, or the text;
//   any other T                  success (as its json_text when it has one).
template <typename Outcome>
Answer to_answer(Outcome&& outcome) {
    using O = std::decay_t<Outcome>;
    if constexpr (std::is_same_v<O, Answer>) {
        return std::forward<Outcome>(outcome);
    } else if constexpr (IsResult<O>::value) {
        using E = typename IsResult<O>::Error;
        static_assert(std::is_same_v<E, AppError> || std::is_same_v<E, std::string>,
                      "a command fails with an AppError or a text");
        if (!outcome.has_value()) {
            if constexpr (std::is_same_v<E, AppError>) {
                return Answer::error(outcome.error());
            } else {
                return Answer::text(outcome.error());
            }
        }
        if constexpr (std::is_void_v<typename IsResult<O>::Value>) {
            return Answer::null();
        } else {
            return success_answer(outcome.value());
        }
    } else {
        return success_answer(outcome);
    }
}

}  // namespace kestrova
