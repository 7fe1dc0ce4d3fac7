// The real program's command line: the version, the help and a mistyped argument are answered
// without an X display, and a running instance is neither shown nor changed by them.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../services/child_process.h"
#include "program_home.h"
#include "program_on_screen.h"

extern char** environ;

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::wait_until;

// Made only for a process that exited by itself, so a death by signal never passes for an exit
// code.
struct Finished {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs `argv` to its end with its standard output and error in files of `folder`; nothing when
// it could not start or did not end within half a minute.
std::optional<Finished> run_to_end(const std::vector<std::string>& argv, const fs::path& folder) {
    const fs::path out = folder / "stdout";
    const fs::path err = folder / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With an empty standard input the child can't hang waiting for someone to type.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Each run truncates the files of the one before, so runs that share a folder must follow one
    // another.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    for (const auto& arg : argv) {
        // The pointers lead into the strings of `argv`, which must stay unchanged until the spawn.
        // The cast only suits the signature of posix_spawn.
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so the first argument must be a path to the executable.
    // The child inherits the test's environment.
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return std::nullopt;
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // With WNOHANG the call returns 0 while the child still runs, which lets the loop watch the
    // deadline.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // Reaps the killed child, so that it does not stay behind as a zombie.
            waitpid(pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(10ms);
    }
    if (!WIFEXITED(status)) {
        return std::nullopt;
    }
    // Read only after the exit, when the child has written all it will write.
    return Finished{WEXITSTATUS(status), test::read_file(out), test::read_file(err)};
}

// `command` with `arguments` after the program's path.
std::vector<std::string> with_arguments(std::vector<std::string> command,
                                        const std::vector<std::string>& arguments) {
    // The command is a copy, so a caller can extend the same one again for the next run.
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

// What every answer must be, whatever the environment.
void expect_answers(const std::vector<std::string>& command, const test::ProgramHome& program,
                    const fs::path& scratch) {
    // A failed ASSERT leaves only this function; callers wrap the call in ASSERT_NO_FATAL_FAILURE
    // to stop as well.
    const auto version = run_to_end(with_arguments(command, {"--version"}), scratch);
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ(version->code, 0);
    EXPECT_EQ(version->out, "Kestrova " KESTROVA_VERSION "\n");
    EXPECT_EQ(version->err, "");

    const auto help = run_to_end(with_arguments(command, {"--help"}), scratch);
    ASSERT_TRUE(help.has_value());
    EXPECT_EQ(help->code, 0);
    EXPECT_TRUE(help->out.starts_with("Usage: kestrova [--help | --version]\n")) << help->out;
    // The help must name the data folder of this test's home, so a fixed text would not pass.
    EXPECT_NE(help->out.find("  " + program.data_folder().string() + "\n"), std::string::npos)
        << help->out;
    EXPECT_NE(help->out.find("  Ctrl+PrintScreen "), std::string::npos) << help->out;
    EXPECT_EQ(help->err, "");

    const auto unknown = run_to_end(with_arguments(command, {"--screenshot"}), scratch);
    ASSERT_TRUE(unknown.has_value());
    EXPECT_EQ(unknown->code, 2);
    EXPECT_EQ(unknown->out, "");
    // The error is the message, an empty line and then exactly the help printed by the run above,
    // all on standard error.
    EXPECT_EQ(unknown->err, "kestrova: unknown argument: --screenshot\n\n" + help->out);
}

TEST(CommandLineProgram, AnswersWithoutADisplayAndWritesNothing) {
    test::ProgramHome program;
    test::TempDir scratch;
    std::vector<std::string> command = program.command("unused");
    // The environment without DISPLAY at all.
    command.erase(command.begin() + 1);
    // The options take the place of the element just erased, ahead of the variables and the
    // program. Wayland's variable goes too, so that no display of the session running the test can
    // be found.
    command.insert(command.begin() + 1, {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY"});
    ASSERT_NO_FATAL_FAILURE(expect_answers(command, program, scratch.path()));
    EXPECT_FALSE(fs::exists(program.home / "data")) << "nothing of the program may start";
    EXPECT_FALSE(fs::exists(program.home / "cache"));
}

using CommandLineBesideARunningInstance = test::ProgramOnScreen;

TEST_F(CommandLineBesideARunningInstance, LeavesItHiddenAndUntouched) {
    test::ChildProcess running(command());
    ASSERT_TRUE(running.started());
    const auto main = shown_main_window();
    ASSERT_TRUE(main.has_value()) << log_text();
    // Closing hides the window while the process lives on, which is the state the command line
    // must leave alone.
    test::request_close(display, main->id);
    // Looks the window up anew on each call; one that can't be found counts as hidden.
    const auto main_is_viewable = [&] {
        const auto now = test::find_top_level(display, "Kestrova");
        return now && now->viewable;
    };
    ASSERT_TRUE(wait_until([&] { return !main_is_viewable(); }));
    // Counted once the window is hidden. Starting has already logged this line, so the test
    // compares against this number and not against zero.
    const size_t shown = times_logged("Showing and focusing main window");

    test::TempDir scratch;
    ASSERT_NO_FATAL_FAILURE(expect_answers(command(), program, scratch.path()));
    // A hand-over would have reached the running instance by now.
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(main_is_viewable());
    EXPECT_EQ(times_logged("Showing and focusing main window"), shown) << log_text();
    // No exit code after a wait of no length means the instance is still running.
    EXPECT_FALSE(running.wait(0ms).has_value());

    // A plain second launch is what does bring it forward.
    const auto second = run_to_end(command(), scratch.path());
    // The second process ends by itself with zero, while the window that appears is found by the
    // same lookup as before.
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->code, 0);
    EXPECT_TRUE(wait_until(main_is_viewable));

    running.send_signal(SIGTERM);
    EXPECT_TRUE(running.wait().has_value());
}

}  // namespace
}  // namespace kestrova
