// The running program of the update-install test: it holds the single-instance lock as the
// program does, then asks for an update and installs it through the command dispatcher, lets
// the orderly exit run and restarts as `main` does. Its home comes from the XDG variables; the
// update endpoint and key from KESTROVA_TEST_UPDATE_ENDPOINT and KESTROVA_TEST_UPDATE_KEY.
//
// Prints each answer it gets on a line of its own, after "answer: " (the log echoes its lines
// there too). Exit codes: 2 the lock was not taken, 3 the install
// answered (it failed), 4 no restart was asked for; a restart gives the new image's code.

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>

#include "commands/command_list.h"
#include "commands/dispatcher.h"
#include "exit/orderly_exit.h"
#include "fakes/fake_shell.h"
#include "handle/app.h"
#include "platform/folders.h"
#include "platform/single_instance.h"
#include "system/log.h"
#include "system/tasks.h"
#include "updates/restart.h"

namespace {

using namespace kestrova;

// Sends `command` and gives the future of its answer ("ok …" or "error …").
std::future<std::string> send(Dispatcher& commands, const std::string& command) {
    auto answer = std::make_shared<std::promise<std::string>>();
    auto answered = answer->get_future();
    commands.invoke(Invocation{command, "main", nlohmann::json::object()},
                    Responder([answer](bool ok, std::string body) {
                        answer->set_value((ok ? "ok " : "error ") + body);
                    }));
    return answered;
}

}  // namespace

int main(int argc, char** argv) {
    App app;
    app.env = process_environment();
    const auto folders = resolve_app_folders(app.env);
    if (!folders) {
        return 2;
    }
    app.folders = *folders;
    SingleInstanceOptions instance;
    instance.folder = single_instance_folder(app.env, app.folders.cache);
    instance.on_second_instance = [] {};
    instance.post_to_main = [](std::function<void()> task) { task(); };
    const auto guard = claim_single_instance(std::move(instance));
    if (!guard || !*guard) {
        std::puts("the lock was not taken");
        return 2;
    }
    log_init(app.folders.logs);
    app.updater.endpoint = app.env["KESTROVA_TEST_UPDATE_ENDPOINT"];
    app.updater.pubkey = app.env["KESTROVA_TEST_UPDATE_KEY"];

    test::FakeShell shell;
    app.shell = &shell;
    TaskRuntime tasks;
    app.tasks = &tasks;
    Dispatcher commands(app);
    register_all_commands(commands);

    std::printf("answer: %s\n", send(commands, "check_for_update_command").get().c_str());
    // A successful install never answers: its responder is let go, which breaks the promise.
    auto installed = send(commands, "install_update_command");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool let_go = false;
    while (!shell.exit_code() && std::chrono::steady_clock::now() < deadline) {
        if (!let_go &&
            installed.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) {
            try {
                std::printf("answer: %s\n", installed.get().c_str());
                return 3;
            } catch (const std::future_error&) {
                let_go = true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!settle_after_event_loop(app)) {
        return 4;
    }
    if (const auto restart = requested_restart(app)) {
        return restart_in_place(*restart, argv);
    }
    return 4;
}
