#pragma once
// The one door through which every page call reaches the back end. A command is found by its
// exact name; its arguments are decoded one by one in the order it declares them, and the
// first failure is answered as a text before anything of the command runs.
//
// Three kinds of command:
//   add_inline                 decoded and run on the delivering (main) thread, answered before
//                              `invoke` returns;
//   add_inline_answering_later decoded at once (a decoding failure is answered at once), then
//                              the body receives the Responder and may answer later from any
//                              thread;
//   add_task                   handed whole to a task of the task runtime at once; the task
//                              decodes, runs the body and answers.
//
// A body takes `App&` first, then one value per declared argument, in order:
//   arg<T>("key")              T decoded from the JSON payload (std::string, bool, uint64_t,
//                              std::vector<std::string>, std::optional<...> of these, or any T
//                              with an ArgReader<T> or a reader passed as arg<T>("key", fn));
//   state("key", &App::member) T& of a shared state of App (T, optional<T>, unique_ptr<T>,
//                              shared_ptr<T> or T* members; empty → the "state not managed" text);
//   call_payload               the call's Payload (JSON or raw body), moved; declare it last.
// It returns what `to_answer` (answer.h) accepts: void, a value, Result<T, AppError>,
// Result<T, std::string> or an Answer.
//
//   void register_catalog_commands(Dispatcher& commands) {
//       commands.add_inline("open_capture_command", open_capture_command, arg<std::string>("id"));
//       commands.add_task("delete_captures_command", delete_captures_command,
//                         arg<std::vector<std::string>>("ids"), arg<bool>("cloudToo"));
//   }

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "commands/answer.h"
#include "commands/arguments.h"
#include "commands/invocation.h"
#include "handle/app.h"

namespace kestrova {

// How a command runs: the three ways of adding one below.
enum class CommandKind { Inline, InlineAnsweringLater, Task };

struct RegisteredCommand {
    std::string name;
    CommandKind kind;
};

template <typename T>
struct ArgSpec {
    using Value = T;
    std::string_view key;
    ArgReaderFn<T> read = nullptr;
};

template <typename T>
ArgSpec<T> arg(std::string_view key, ArgReaderFn<T> read = nullptr) {
    return ArgSpec<T>{key, read};
}

template <typename T>
struct StateSpec {
    using Value = std::reference_wrapper<T>;
    std::string_view key;
    std::function<T*(App&)> find;
};

namespace detail {

template <typename Holder>
struct StateHolder {
    using Type = Holder;
    static Holder* get(Holder& held) { return &held; }
};
template <typename T>
struct StateHolder<std::optional<T>> {
    using Type = T;
    static T* get(std::optional<T>& held) { return held ? &*held : nullptr; }
};
template <typename T>
struct StateHolder<std::unique_ptr<T>> {
    using Type = T;
    static T* get(std::unique_ptr<T>& held) { return held.get(); }
};
template <typename T>
struct StateHolder<std::shared_ptr<T>> {
    using Type = T;
    static T* get(std::shared_ptr<T>& held) { return held.get(); }
};
template <typename T>
struct StateHolder<T*> {
    using Type = T;
    static T* get(T*& held) { return held; }
};

}  // namespace detail

template <typename Holder>
auto state(std::string_view key, Holder App::*member) {
    using Held = detail::StateHolder<Holder>;
    return StateSpec<typename Held::Type>{key,
                                          [member](App& app) { return Held::get(app.*member); }};
}

struct PayloadSpec {
    using Value = Payload;
};
inline constexpr PayloadSpec call_payload{};

namespace detail {

struct CallContext {
    App& app;
    std::string_view command;
    Payload& payload;
};

template <typename T>
Result<T, std::string> decode_one(CallContext& call, const ArgSpec<T>& spec) {
    return CommandArgs(call.command, call.payload).get<T>(spec.key, spec.read);
}

template <typename T>
Result<std::reference_wrapper<T>, std::string> decode_one(CallContext& call,
                                                          const StateSpec<T>& spec) {
    T* found = spec.find(call.app);
    if (!found) {
        return unexpected(state_not_managed_text(call.command, spec.key));
    }
    return std::ref(*found);
}

inline Result<Payload, std::string> decode_one(CallContext& call, const PayloadSpec&) {
    return std::move(call.payload);
}

inline Result<std::tuple<>, std::string> decode_all(CallContext&) {
    return std::tuple<>{};
}

// Decodes in declaration order and stops at the first failure.
template <typename First, typename... Rest>
Result<std::tuple<typename First::Value, typename Rest::Value...>, std::string> decode_all(
    CallContext& call, const First& first, const Rest&... rest) {
    auto head = decode_one(call, first);
    RETURN_IF_ERROR(head);
    auto tail = decode_all(call, rest...);
    RETURN_IF_ERROR(tail);
    return std::tuple_cat(std::tuple<typename First::Value>(std::move(*head)), std::move(*tail));
}

template <typename Body, typename Tuple, typename... Leading>
Answer run_body(Body& body, Tuple&& values, Leading&&... leading) {
    auto call = [&](auto&&... decoded) {
        return body(std::forward<Leading>(leading)..., std::forward<decltype(decoded)>(decoded)...);
    };
    using Outcome = decltype(std::apply(call, std::forward<Tuple>(values)));
    if constexpr (std::is_void_v<Outcome>) {
        std::apply(call, std::forward<Tuple>(values));
        return Answer::null();
    } else {
        return to_answer(std::apply(call, std::forward<Tuple>(values)));
    }
}

}  // namespace detail

class Dispatcher {
  public:
    // Runs or queues a task (tests run them inline or keep them); the dispatcher keeps no handle.
    using SpawnTask = std::function<void(std::function<void()>)>;

    Dispatcher(App& app, SpawnTask spawn_task);
    // Command tasks on `app.tasks`; a task that cannot be started answers its call with the
    // runtime's text ("failed to spawn thread") as an unknown error.
    explicit Dispatcher(App& app);

    template <typename Body, typename... Specs>
    void add_inline(const std::string& name, Body body, Specs... specs) {
        add(name, CommandKind::Inline, decode_and_answer(std::move(body), std::move(specs)...));
    }

    template <typename Body, typename... Specs>
    void add_task(const std::string& name, Body body, Specs... specs) {
        add(name, CommandKind::Task, decode_and_answer(std::move(body), std::move(specs)...));
    }

    template <typename Body, typename... Specs>
    void add_inline_answering_later(const std::string& name, Body body, Specs... specs) {
        add(name, CommandKind::InlineAnsweringLater,
            decoding(
                [body = std::move(body)](App& app, Responder& responder, auto values) mutable {
                    std::apply(
                        [&](auto&&... decoded) {
                            body(app, std::move(responder),
                                 std::forward<decltype(decoded)>(decoded)...);
                        },
                        std::move(values));
                },
                std::move(specs)...));
    }

    // Routes one call. False when no command has exactly this name; the call is then answered
    // with "Command {} not found" and nothing runs. True otherwise, whatever became of the call.
    bool invoke(Invocation call, Responder responder);

    // The handler the shell calls for every call that is not a shell ("plugin:") call.
    InvokeHandler invoke_handler_entry();

    // Whether a command has exactly this name.
    bool has_command(const std::string& name) const { return commands_.contains(name); }

    // Every command with the way it runs, sorted by name.
    std::vector<RegisteredCommand> registered_commands() const;

  private:
    using Runner = std::function<void(App&, std::string_view, Payload&, Responder&)>;
    struct Command {
        CommandKind kind = CommandKind::Inline;
        Runner run;
    };

    // Decodes the declared arguments and answers the first failure; `then` receives the
    // responder and the decoded values as a tuple.
    template <typename Then, typename... Specs>
    static Runner decoding(Then then, Specs... specs) {
        return [then = std::move(then), specs...](App& app, std::string_view name, Payload& payload,
                                                  Responder& responder) mutable {
            detail::CallContext call{app, name, payload};
            auto values = detail::decode_all(call, specs...);
            if (!values) {
                Answer::text(values.error()).send(responder);
                return;
            }
            then(app, responder, std::move(*values));
        };
    }

    // The body's outcome is the answer.
    template <typename Body, typename... Specs>
    static Runner decode_and_answer(Body body, Specs... specs) {
        return decoding(
            [body = std::move(body)](App& app, Responder& responder, auto values) mutable {
                detail::run_body(body, std::move(values), app).send(responder);
            },
            std::move(specs)...);
    }

    void add(const std::string& name, CommandKind kind, Runner run);
    void run_guarded(const std::string& name, const Command& command, Payload& payload,
                     Responder& responder);

    App& app_;
    SpawnTask spawn_task_;
    std::unordered_map<std::string, Command> commands_;
};

}  // namespace kestrova
