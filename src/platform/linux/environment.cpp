/*
 * Copies the process's environment into a map, splitting at the first '=' so that values may
 * contain more; the first of duplicate names wins.
 */
#include <unistd.h>

#include "platform/folders.h"

namespace kestrova {

std::map<std::string, std::string> process_environment() {
    std::map<std::string, std::string> env;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string::npos) {
            env.emplace(text.substr(0, equals), text.substr(equals + 1));
        }
    }
    return env;
}

}  // namespace kestrova
