/*
 * Reads the kernel's running total of CPU stall time and lets a stopwatch discount what was added
 * since its start. Construction takes the first reading and passed() the second; if either is
 * missing, wall time alone decides.
 */
#include "system/cpu_pressure.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

namespace kestrova {

std::optional<std::chrono::microseconds> parse_cpu_stall_total(std::string_view text) {
    constexpr std::string_view kLine = "some ";
    constexpr std::string_view kTotal = " total=";
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = text.substr(start, end - start);
        // After a last line without a line break this lies one past the end, which ends the loop.
        start = end + 1;
        if (!line.starts_with(kLine)) {
            continue;
        }
        const size_t at = line.find(kTotal);
        if (at == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view digits = line.substr(at + kTotal.size());
        uint64_t total = 0;
        const auto [rest, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), total);
        // The number must end at a blank or at the line's end: "total=12" gives 12, while
        // "total=12x", an empty number or one too large for 64 bits gives none.
        if (error != std::errc() || rest == digits.data() ||
            (rest != digits.data() + digits.size() && *rest != ' ')) {
            return std::nullopt;
        }
        return std::chrono::microseconds(static_cast<std::chrono::microseconds::rep>(total));
    }
    return std::nullopt;
}

std::optional<std::chrono::microseconds> cpu_stall_total() {
    std::ifstream file("/proc/pressure/cpu");
    if (!file) {
        return std::nullopt;
    }
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    return parse_cpu_stall_total(text);
}

UnstarvedStopwatch::UnstarvedStopwatch()
    : started_(std::chrono::steady_clock::now()), stalled_before_(cpu_stall_total()) {}

bool UnstarvedStopwatch::passed(std::chrono::steady_clock::duration limit) const {
    auto waited = std::chrono::steady_clock::now() - started_;
    if (waited < limit) {
        return false;
    }
    if (stalled_before_) {
        if (const auto stalled_now = cpu_stall_total()) {
            // With a limit of 10 s, 12 s of wall time and 3 s of stall leave 9 s, so the limit has
            // not passed. Clamping at zero keeps a total that went down from adding to the time
            // waited.
            waited -= std::max(*stalled_now - *stalled_before_, std::chrono::microseconds::zero());
        }
    }
    return waited >= limit;
}

}  // namespace kestrova
