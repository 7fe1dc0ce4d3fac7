/*
 * Builds a shell line that limits xclip to 30 seconds and keeps its error text out of the result.
 */
#include "xclip.h"

#include "../services/child_process.h"

namespace kestrova::test {

std::string xclip_output(const std::string& display, const std::string& target) {
    return command_output("timeout 30 xclip -display " + display + " -selection clipboard -t " +
                          target + " -o 2>/dev/null");
}

}  // namespace kestrova::test
