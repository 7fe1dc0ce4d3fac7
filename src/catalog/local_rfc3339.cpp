#include "catalog/local_rfc3339.h"

#include <cstdlib>

#include <fmt/format.h>

namespace kestrova {
namespace {

std::string fraction_text(uint32_t nanos) {
    if (nanos == 0) {
        return "";
    }
    if (nanos % 1'000'000 == 0) {
        return fmt::format(".{:03}", nanos / 1'000'000);
    }
    if (nanos % 1'000 == 0) {
        return fmt::format(".{:06}", nanos / 1'000);
    }
    return fmt::format(".{:09}", nanos);
}

bool same_local_fields(const std::tm& a, const std::tm& b) {
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday &&
           a.tm_hour == b.tm_hour && a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

}  // namespace

std::string local_rfc3339(std::time_t seconds, uint32_t nanos) {
    std::tm local{};
    localtime_r(&seconds, &local);
    const long offset_minutes = local.tm_gmtoff / 60;
    const long magnitude = std::labs(offset_minutes);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}{:02}:{:02}", local.tm_year + 1900,
                       local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                       fraction_text(nanos), offset_minutes < 0 ? '-' : '+', magnitude / 60,
                       magnitude % 60);
}

std::optional<std::time_t> unambiguous_local_time(const std::tm& fields) {
    // mktime normalises whatever it is given; a reading counts only when converting the
    // instant back gives the same fields. Trying both daylight-saving flags finds every
    // instant the local fields can name: none in a gap, two in a repeated hour.
    std::optional<std::time_t> found;
    for (const int is_dst : {0, 1}) {
        std::tm attempt = fields;
        attempt.tm_isdst = is_dst;
        const std::time_t instant = std::mktime(&attempt);
        if (instant == static_cast<std::time_t>(-1)) {
            continue;
        }
        std::tm back{};
        if (!localtime_r(&instant, &back) || !same_local_fields(back, fields)) {
            continue;
        }
        if (found && *found != instant) {
            return std::nullopt;
        }
        found = instant;
    }
    return found;
}

}  // namespace kestrova
