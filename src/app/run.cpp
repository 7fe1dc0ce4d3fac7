#include "app/run.h"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "app/run_events.h"
#include "app/setup.h"
#include "commands/command_list.h"
#include "commands/dispatcher.h"
#include "exit/orderly_exit.h"
#include "system/log.h"

namespace kestrova {
namespace {

void* run_thread_work(void* work) {
    (*static_cast<std::function<void()>*>(work))();
    return nullptr;
}

void print_fatal(const std::string& message) {
    fmt::print(stderr, "{}\n", message);
    std::fflush(stderr);
}

// The context's own failure, or the text of what went wrong on its thread.
std::optional<std::string> generate_context_on_deep_stack(StartupPlatform& platform,
                                                          bool& thread_started) {
    std::optional<std::string> failure;
    thread_started = run_on_thread_with_stack(kContextStackBytes, [&] {
        try {
            auto context = platform.generate_context();
            if (!context) {
                failure = context.error();
            }
        } catch (const std::exception& error) {
            failure = error.what();
        } catch (...) {
            failure = "unknown failure";
        }
    });
    return failure;
}

}  // namespace

bool run_on_thread_with_stack(size_t stack_bytes, std::function<void()> work) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return false;
    }
    pthread_t thread;
    const bool started = pthread_attr_setstacksize(&attributes, stack_bytes) == 0 &&
                         pthread_create(&thread, &attributes, run_thread_work, &work) == 0;
    pthread_attr_destroy(&attributes);
    if (started) {
        pthread_join(thread, nullptr);
    }
    return started;
}

int run(App& app, StartupPlatform& platform) {
    // The shared states live in `app` from its construction on; the opener and the folder
    // picker reach it as platform services.
    auto claimed =
        platform.claim_single_instance([&app] { on_second_instance(app, {}, std::string()); });
    // The log opens in the setup step (only the running instance may rotate it), so a failure
    // found before then is written there.
    std::vector<std::string> early_errors;
    if (!claimed) {
        early_errors.push_back(fmt::format("single instance check failed: {}", claimed.error()));
    } else if (!*claimed) {
        return 0;
    }

    Dispatcher commands(app);
    register_all_commands(commands);

    bool thread_started = false;
    if (auto failure = generate_context_on_deep_stack(platform, thread_started); !thread_started) {
        print_fatal("unable to create thread with 8MiB stack");
        return kFatalExitCode;
    } else if (failure) {
        print_fatal(
            fmt::format("the generated application context failed during creation: {}", *failure));
        return kFatalExitCode;
    }

    // Once the program is exiting, page calls are refused instead of starting new work.
    auto shell = platform.build(
        [&app, entry = commands.invoke_handler_entry()](Invocation call, Responder responder) {
            if (exit_under_way(app)) {
                responder.reject_text(std::string(kExitingText));
                return;
            }
            entry(std::move(call), std::move(responder));
        },
        [&commands](const std::string& command) { return commands.has_command(command); });
    if (!shell) {
        print_fatal(fmt::format("failed to create Kestrova application: {}", shell.error()));
        return kFatalExitCode;
    }
    app.shell = *shell;

    const int code =
        platform.run_event_loop([&app, early_errors] { return setup_app(app, early_errors); },
                                [&app](RunEvent& event) { handle_run_event(app, event); });
    if (!settle_after_event_loop(app)) {
        // Destroying the dispatcher and the services would pull them from under that work.
        log_error("Ending Kestrova with background work still running");
        end_process_now(code);
    }
    return code;
}

}  // namespace kestrova
