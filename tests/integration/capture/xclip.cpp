#include "xclip.h"

#include <cstdio>

namespace kestrova::test {

std::string xclip_output(const std::string& display, const std::string& target) {
    const std::string command =
        "timeout 30 xclip -display " + display + " -selection clipboard -t " + target + " -o";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[65536];
        size_t n = 0;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            out.append(buffer, n);
        }
        pclose(pipe);
    }
    return out;
}

}  // namespace kestrova::test
