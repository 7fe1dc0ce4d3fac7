// The command dispatcher behind the real page channel: a page's calls reach commands by their
// exact names and get the dispatcher's answers, at once or later from a task.

#include "../shell/shell_fixture.h"
#include "commands/command_list.h"
#include "commands/dispatcher.h"
#include "handle/app.h"
#include "system/tasks.h"

namespace kestrova::test {
namespace {

// Runs a real web page against the dispatcher. The fixture registers the commands plus one of its
// own, hands the dispatcher's handler to the shell and opens a window labelled "main". The test
// then evaluates calls in that page and compares the text that comes back, whether a result or an
// error.
class DispatcherChannel : public ShellTest {
  protected:
    DispatcherChannel() {
        app.tasks = &tasks;
        register_all_commands(commands);
        // A command that is answered from a task, so its reply comes after the call itself has
        // been taken.
        commands.add_task(
            "echo_later_command", [](App&, std::string text) { return text + " later"; },
            arg<std::string>("text"));
        start(commands.invoke_handler_entry(), {window_options("main")});
        app.shell = shell.get();
    }

    TaskRuntime tasks;
    App app;
    // Built from app, so it has to stay declared below it: members are constructed in declaration
    // order.
    Dispatcher commands{app};
};

TEST_F(DispatcherChannel, PageCallsGetTheDispatchersAnswers) {
    ASSERT_TRUE(wait_loaded("main"));
    // A result comes back as JSON text, hence the quotes inside "answered later", and a rejected
    // call as "error: " and its message. A missing key and a null value are different errors.
    const std::pair<std::string, std::string> cases[] = {
        {"invoke('log_editor_debug_command', {message: '[editor-debug] from the page'})", "null"},
        {"invoke('log_editor_debug_command', {})",
         "error: command log_editor_debug_command missing required key message"},
        {"invoke('log_editor_debug_command', {message: 42})",
         "error: invalid args `message` for command `log_editor_debug_command`: invalid type: "
         "integer `42`, expected a string"},
        {"invokeRaw('log_editor_debug_command', new Uint8Array([1, 2]).buffer, {})",
         "error: command log_editor_debug_command expected a value for key message but the IPC "
         "call used a bytes payload"},
        {"invoke('Log_editor_debug_command', {message: 'x'})",
         "error: Command Log_editor_debug_command not found"},
        {"invoke('echo_later_command', {text: 'answered'})", R"("answered later")"},
        {"invoke('echo_later_command', {text: null})",
         "error: invalid args `text` for command `echo_later_command`: invalid type: null, "
         "expected a string"},
    };
    // The await lets immediate and later answers go through the same check.
    for (const auto& [call, expected] : cases) {
        EXPECT_EQ(run_script("main", "return await window.__KESTROVA__." + call), expected) << call;
    }
}

}  // namespace
}  // namespace kestrova::test
