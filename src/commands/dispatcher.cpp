/*
 * Looks up each page call by its exact command name, then runs the stored runner on the calling
 * thread or moves the whole call into a task. Both ways pass through `run_guarded`, which turns
 * exceptions into answers. The command table has no lock, so registration must be over before
 * calls arrive. Tasks refer to the dispatcher and its table, so both must outlive them.
 */
#include "commands/dispatcher.h"

#include <algorithm>
#include <stdexcept>

#include "system/log.h"
#include "system/tasks.h"

namespace kestrova {

Dispatcher::Dispatcher(App& app, SpawnTask spawn_task)
    : app_(app), spawn_task_(std::move(spawn_task)) {}

// `spawn_task_` stays empty here, which makes `invoke` start tasks on `app_.tasks`.
Dispatcher::Dispatcher(App& app) : app_(app) {}

void Dispatcher::add(const std::string& name, CommandKind kind, Runner run) {
    // `emplace` leaves an existing entry alone, so a duplicate name throws with the first
    // registration still in place.
    const bool added = commands_.emplace(name, Command{kind, std::move(run)}).second;
    if (!added) {
        throw std::logic_error("command registered twice: " + name);
    }
}

std::vector<RegisteredCommand> Dispatcher::registered_commands() const {
    std::vector<RegisteredCommand> listed;
    listed.reserve(commands_.size());
    for (const auto& [name, command] : commands_) {
        listed.push_back({name, command.kind});
    }
    // The hash map yields names in no fixed order; sorting makes the listing repeatable.
    std::sort(listed.begin(), listed.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    return listed;
}

// A body that throws must neither take the delivering thread down nor leave the page waiting:
// the call is answered as an unknown error instead.
void Dispatcher::run_guarded(const std::string& name, const Command& command, Payload& payload,
                             Responder& responder) {
    try {
        command.run(app_, name, payload, responder);
    } catch (const std::exception& error) {
        log_error("command {} failed: {}", name, error.what());
        // Has no effect if the body answered before throwing or had taken the responder over: an
        // answered or moved-from Responder ignores further answers.
        Answer::error(app_error_unknown(error.what())).send(responder);
    } catch (...) {
        log_error("command {} failed", name);
        Answer::error(app_error_unknown("the command failed")).send(responder);
    }
}

bool Dispatcher::invoke(Invocation call, Responder responder) {
    const auto found = commands_.find(call.command);
    if (found == commands_.end()) {
        Answer::text(command_not_found_text(call.command)).send(responder);
        return false;
    }
    const Command& command = found->second;
    // Both inline kinds run here; an answering-later body may return with its call still open.
    if (command.kind != CommandKind::Task) {
        run_guarded(found->first, command, call.payload, responder);
        return true;
    }
    // The task owns the whole call; std::function needs a copyable closure, hence the pointer.
    struct TaskCall {
        Invocation call;
        Responder responder;
    };
    // This function keeps a share too, so a failed spawn can still be answered after the closure
    // has been moved away.
    auto owned = std::make_shared<TaskCall>(TaskCall{std::move(call), std::move(responder)});
    // `name` refers to the map's key because `call` has just been moved from; map elements keep
    // their address even when the table grows.
    auto task = [this, &name = found->first, &command, owned] {
        run_guarded(name, command, owned->call.payload, owned->responder);
    };
    if (spawn_task_) {
        spawn_task_(std::move(task));
    } else if (auto spawned = app_.tasks->spawn(std::move(task)); !spawned) {
        Answer::error(app_error_unknown(spawned.error())).send(owned->responder);
    }
    return true;
}

// The handler holds a plain `this` and must not outlive the dispatcher. The result of `invoke` can
// be dropped because an unknown name has already been answered.
InvokeHandler Dispatcher::invoke_handler_entry() {
    return [this](Invocation call, Responder responder) {
        invoke(std::move(call), std::move(responder));
    };
}

}  // namespace kestrova
