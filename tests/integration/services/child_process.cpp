/*
 * Starts a program with its standard input and output on pipes and tracks it until it is reaped.
 * The constructor spawns it, read_line() takes its output through a buffer kept between calls, and
 * wait() collects and remembers the exit code. The destructor closes the input first, as many
 * programs end on that, and kills a child that is still running five seconds later.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

extern char** environ;

namespace kestrova::test {

std::string command_output(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[65536];
        size_t n = 0;
        // Read by byte count, so output with zero bytes in it is kept whole.
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            out.append(buffer, n);
        }
        pclose(pipe);
    }
    return out;
}

// argv needs at least one entry, the program's path, since posix_spawn doesn't search PATH. When a
// pipe or the spawn fails, pid_ is -1 and started() returns false.
ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    int in_pipe[2];
    int out_pipe[2];
    // Close-on-exec keeps the original pipe ends out of the child; the dup2 copies lose that flag
    // and survive. Otherwise the child would hold the write end of its own input and never see it
    // close.
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) {
        return;
    }
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        ::close(in_pipe[0]);
        ::close(in_pipe[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) {
        pid_ = -1;
    }
    // The parent must give up the child's ends, or reading the output would never reach its end
    // after the child exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    input_ = in_pipe[1];
    output_ = out_pipe[0];
}

ChildProcess::~ChildProcess() {
    close_input();
    if (pid_ > 0 && !exit_code_ && !wait(std::chrono::seconds(5))) {
        send_signal(SIGKILL);
        wait();
    }
    if (output_ >= 0) {
        ::close(output_);
    }
}

// With "ab\ncd" buffered it returns "ab" and keeps "cd" for the next call. A blank line also comes
// back empty, and a last line without a line feed is not returned at the end of the output.
std::string ChildProcess::read_line(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto end = buffered_.find('\n');
        if (end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd entry{output_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
            return {};
        }
        char chunk[256];
        const ssize_t got = ::read(output_, chunk, sizeof(chunk));
        if (got <= 0) {
            return {};
        }
        buffered_.append(chunk, static_cast<size_t>(got));
    }
}

void ChildProcess::close_input() {
    if (input_ >= 0) {
        ::close(input_);
        input_ = -1;
    }
}

void ChildProcess::send_signal(int signal) {
    // Once the child is reaped its pid may belong to another process, so nothing is sent after
    // that.
    if (pid_ > 0 && !exit_code_) {
        ::kill(pid_, signal);
    }
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
    // A child can be reaped just once, so later calls answer from the stored code.
    if (exit_code_ || pid_ <= 0) {
        return exit_code_;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // A child killed by SIGKILL, signal 9, gives 128 + 9 = 137.
            exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return exit_code_;
        }
        if (done < 0 || std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace kestrova::test
