#include <fmt/format.h>

int main() {
    fmt::print("Kestrova {}\n", KESTROVA_VERSION);
    return 0;
}
