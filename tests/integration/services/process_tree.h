#pragma once
// The processes of this machine as /proc shows them: a process's descendants, the program each
// was started as, and the memory each holds.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::test {

// `root` and every process descending from it: `root` first, the rest in the order of their
// process ids.
std::vector<pid_t> with_descendants(pid_t root);

// The file name the process was started as ("WebKitWebProcess", "kestrova", …); empty once it
// ended.
std::string program_name(pid_t pid);

// Its proportional set size (PSS) in KiB, or nothing once it ended.
std::optional<uint64_t> pss_kib(pid_t pid);

}  // namespace kestrova::test
