/*
 * Gives the window-pick errors their names and cuts window titles to a fixed number of UTF-16
 * units while keeping them in UTF-8.
 */
#include "platform/foreground_window.h"

#include <array>

#include "text/utf8.h"

namespace kestrova {

std::string_view window_pick_error_name(WindowPickError error) {
    // The order must match the WindowPickError enumerators, whose values serve as indexes.
    static constexpr std::array<std::string_view, 6> kNames{
        "NoForegroundWindow", "InvalidWindow",        "WindowHidden",
        "WindowMinimized",    "ForegroundIsKestrova", "InvalidWindowBounds",
    };
    return kNames.at(static_cast<size_t>(error));
}

std::string window_title_limited(std::string_view utf8_title) {
    constexpr size_t kMaxUnits = 511;
    const std::string title = utf8_lossy(utf8_title);
    std::string out;
    size_t units = 0;
    for (size_t i = 0; i < title.size();) {
        const auto lead = static_cast<unsigned char>(title[i]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const size_t needed = length == 4 ? 2 : 1;  // characters beyond U+FFFF take a pair
        if (units + needed > kMaxUnits) {
            // With 510 units used, a character needing a pair would make 512, so U+FFFD takes the
            // last unit. With 511 used there is no room left and nothing is added.
            if (units < kMaxUnits) {
                out += "\xEF\xBF\xBD";  // the pair's first half alone decodes to U+FFFD
            }
            break;
        }
        out.append(title, i, length);
        units += needed;
        i += length;
    }
    return out;
}

}  // namespace kestrova
