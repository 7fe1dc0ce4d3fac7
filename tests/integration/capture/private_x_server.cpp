/*
 * Starts Xvfb as a child process and learns its display number through a pipe. If the pipe, fork
 * or exec fails, the name stays empty and started() is false.
 */
#include "private_x_server.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace kestrova::test {

PrivateXServer::PrivateXServer(const std::string& screen, const std::string& without_extension) {
    int fds[2];
    if (pipe(fds) != 0) {
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        if (without_extension.empty()) {
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
                   "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        } else {
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
                   "-nolisten", "tcp", "-noreset", "-extension", without_extension.c_str(),
                   static_cast<char*>(nullptr));
        }
        // Reached only when exec fails; _exit skips the exit handlers inherited from the test
        // process.
        _exit(127);
    }
    // With the parent's write end open, a child that died would never show up as end of file.
    close(fds[1]);
    // Xvfb writes the display number it took once it accepts connections.
    std::string number;
    pollfd readable{fds[0], POLLIN, 0};
    // The 20 seconds apply to each wait for a character, not to the whole number.
    while (pid_ > 0 && poll(&readable, 1, 20000) > 0) {
        char c = 0;
        if (read(fds[0], &c, 1) != 1 || c == '\n') {
            break;
        }
        number += c;
    }
    close(fds[0]);
    if (!number.empty()) {
        name_ = ":" + number;
    }
}

void PrivateXServer::make_process_display() const {
    if (started()) {
        setenv("DISPLAY", name_.c_str(), 1);
    }
}

PrivateXServer::~PrivateXServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

void PrivateXServer::kill_now() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        // Keeps the destructor from signalling a process id that was already reaped and may be
        // reused.
        pid_ = -1;
    }
}

}  // namespace kestrova::test
