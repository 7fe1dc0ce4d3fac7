#pragma once
// Runs part of a test as an unprivileged user: root reads, lists and deletes whatever the
// modes say, so a folder that cannot be listed or a file that cannot be deleted exists only
// for another user. Under root the part runs in a child process that drops to "nobody"; for
// any other user it runs in place.

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace kestrova::test {

inline constexpr uid_t kNobody = 65534;

// Gives `root` and everything below it to the user the part runs as (and lets that user
// reach it), so that the part can write there.
inline void hand_to_unprivileged_user(const std::filesystem::path& root) {
    if (::geteuid() != 0) {
        return;
    }
    ::chmod(root.c_str(), 0755);
    ::lchown(root.c_str(), kNobody, kNobody);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        ::lchown(entry.path().c_str(), kNobody, kNobody);
    }
}

// Whether `body` ran and answered true. The child's failures are not the test's own, so
// `body` answers what the caller must check.
inline bool as_unprivileged_user(const std::function<bool()>& body) {
    if (::geteuid() != 0) {
        return body();
    }
    const pid_t child = ::fork();
    if (child == 0) {
        const bool ok = ::setgroups(0, nullptr) == 0 &&
                        ::setresgid(kNobody, kNobody, kNobody) == 0 &&
                        ::setresuid(kNobody, kNobody, kNobody) == 0 && body();
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

}  // namespace kestrova::test
