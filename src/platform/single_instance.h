#pragma once
// One running instance per user. The first launch holds an exclusive lock on a lock file and
// listens on a Unix socket beside it; a later launch finds the lock taken, hands "show" over
// through the socket and should then end with exit code 0.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/main_thread_post.h"
#include "system/result.h"

namespace kestrova {

struct SingleInstanceOptions {
    std::filesystem::path folder;              // where the lock file and the socket live
    std::string name = "com.kestrova.app";     // gives "<name>.lock" and "<name>.sock"
    std::function<void()> on_second_instance;  // called through post_to_main
    MainThreadPost post_to_main;
};

// Held by the running instance: serves hand-overs until it is destroyed, which also releases
// the lock and removes the socket.
class SingleInstanceGuard {
  public:
    virtual ~SingleInstanceGuard() = default;
};

// A guard when this process is the running instance; null when another instance was told to
// show itself (this process should exit 0); an error text when neither could be done.
Result<std::unique_ptr<SingleInstanceGuard>, std::string> claim_single_instance(
    SingleInstanceOptions options);

// $XDG_RUNTIME_DIR when it is set to an absolute path, else `cache_folder`.
std::filesystem::path single_instance_folder(const std::map<std::string, std::string>& env,
                                             const std::filesystem::path& cache_folder);

}  // namespace kestrova
