#include "updates/restart.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "system/log.h"

namespace kestrova {
namespace {

// For kernels without close_range: every descriptor the process has open, one by one.
void mark_listed_descriptors_close_on_exec() {
    for (int fd = 3; fd < ::sysconf(_SC_OPEN_MAX); ++fd) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0) {
            ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        }
    }
}

}  // namespace

int restart_in_place(const std::filesystem::path& executable, char** argv) {
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        mark_listed_descriptors_close_on_exec();
    }
    // The new image starts with no signal blocked, as a fresh launch does.
    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    ::execv(executable.c_str(), argv);
    log_error("[update] could not restart: {}", std::strerror(errno));
    return 1;
}

}  // namespace kestrova
