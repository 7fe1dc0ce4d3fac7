#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace kestrova::bench {

// A command that starts this tree's program (its last word), made to start the build that
// KESTROVA_PROGRAM names instead when it is set, so that another build is measured the same way.
inline std::vector<std::string> with_program_under_test(std::vector<std::string> command) {
    if (const char* other = std::getenv("KESTROVA_PROGRAM"); other && *other) {
        command.back() = other;
    }
    return command;
}

}  // namespace kestrova::bench
