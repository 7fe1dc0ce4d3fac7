#pragma once
// A child process for tests: started with pipes on its standard input and output, read line by
// line with a time limit, ended by closing its input or by a signal.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::test {

// What a shell command line writes on its standard output, whole; empty when it could not run.
std::string command_output(const std::string& command);

class ChildProcess {
  public:
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The next line of its output without the line feed; empty at the end or after `limit`.
    std::string read_line(std::chrono::milliseconds limit = std::chrono::seconds(30));
    void close_input();
    void send_signal(int signal);
    // Its exit code (128 + signal for a signal), or nothing when it did not end within `limit`.
    std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(30));

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string buffered_;
    std::optional<int> exit_code_;
};

}  // namespace kestrova::test
