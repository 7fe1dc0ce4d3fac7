#pragma once
// The program's entry: claims the single instance, builds the command dispatcher, builds the
// application context on a deep-stack thread, builds the shell from it and hands the main thread
// to the shell's event loop, which runs the setup step first.

#include <functional>
#include <string>
#include <string_view>

#include "commands/invocation.h"
#include "handle/app.h"
#include "platform/shell.h"
#include "system/result.h"

namespace kestrova {

// What `run` needs of the real platform; the program gives GTK and the Linux services, tests
// give fakes.
class StartupPlatform {
  public:
    virtual ~StartupPlatform() = default;

    // True when this process is the running instance; false when it handed over to the one
    // already running (this process then ends with 0). `on_second_instance` runs on the main
    // thread for each later launch.
    virtual Result<bool, std::string> claim_single_instance(
        std::function<void()> on_second_instance) = 0;
    // Prepares the application context (manifest, windows, page bundle). Runs on its own thread
    // with an 8 MiB stack.
    virtual Result<void, std::string> generate_context() = 0;
    // Builds the shell from the context, with "main" created hidden; every page call goes to
    // `handler`, once `knows` has found its command.
    virtual ShellValue<Shell*> build(InvokeHandler handler, CommandLookup knows) = 0;
    // Runs the event loop on the calling thread until an exit is requested; gives its code.
    // Once the loop runs, `setup` is called on the main thread (its error ends start-up), then
    // every run event goes to `handler`.
    using SetupStep = std::function<Result<void, std::string>()>;
    virtual int run_event_loop(SetupStep setup, RunEventHandler handler) = 0;
};

inline constexpr int kFatalExitCode = 101;
// The answer to a page call made while the program is exiting.
inline constexpr std::string_view kExitingText = "Kestrova is exiting";
inline constexpr size_t kContextStackBytes = 8'388'608;

// Never returns before the event loop has ended and the background work has been drained
// (exit/orderly_exit.h); gives the process's exit code. The dispatcher it builds lives until
// then, so no task outlives it.
int run(App& app, StartupPlatform& platform);

// Runs `work` on a new thread with a stack of `stack_bytes` and waits for it. False when the
// thread could not be started.
bool run_on_thread_with_stack(size_t stack_bytes, std::function<void()> work);

}  // namespace kestrova
