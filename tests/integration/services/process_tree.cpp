/*
 * Reads process facts straight from /proc. One scan builds a map from process to parent, which is
 * then walked breadth-first to collect descendants, while the name and memory lookups open a file
 * of the one process asked about. Processes can end between two reads, so a file that cannot be
 * read gives an empty result instead of an error.
 */
#include "process_tree.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

// The parent of every process now running, by process id.
std::map<pid_t, pid_t> parents_of_all() {
    std::map<pid_t, pid_t> parents;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // "pid (comm) state ppid ...", the command name possibly holding spaces or parentheses.
        std::ifstream stat(entry.path() / "stat");
        const std::string line((std::istreambuf_iterator<char>(stat)), {});
        // The last ')' ends the command name whatever it holds: in "7 (a) b) S 1" the scan starts
        // at " S 1" and reads parent 1.
        const size_t close = line.rfind(')');
        if (close == std::string::npos) {
            continue;  // ended since the listing
        }
        char state = 0;
        pid_t parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2) {
            parents[std::stoi(name)] = parent;
        }
    }
    return parents;
}

}  // namespace

std::vector<pid_t> with_descendants(pid_t root) {
    const auto parents = parents_of_all();
    std::vector<pid_t> found{root};
    // The list grows while it is walked, which is how grandchildren are reached: 10, then 10 12,
    // then 10 12 15. Indexing survives the reallocation that would invalidate iterators.
    for (size_t at = 0; at < found.size(); ++at) {
        for (const auto& [pid, parent] : parents) {
            if (parent == found[at]) {
                found.push_back(pid);
            }
        }
    }
    std::sort(found.begin() + 1, found.end());
    return found;
}

std::string program_name(pid_t pid) {
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    std::string first;
    std::getline(cmdline, first, '\0');
    return fs::path(first).filename();
}

std::optional<uint64_t> pss_kib(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string key; rollup >> key;) {
        uint64_t kilobytes = 0;
        if (key == "Pss:" && rollup >> kilobytes) {
            return kilobytes;
        }
        rollup.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return std::nullopt;
}

}  // namespace kestrova::test
