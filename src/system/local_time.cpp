#include "system/local_time.h"

#include <cctype>
#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

namespace kestrova {
namespace {

struct LocalParts {
    std::tm tm{};
    int millis = 0;
};

LocalParts local_parts(SystemTime time) {
    using namespace std::chrono;
    const auto since_epoch = time.time_since_epoch();
    auto seconds = duration_cast<std::chrono::seconds>(since_epoch);
    auto millis = duration_cast<milliseconds>(since_epoch - seconds).count();
    if (millis < 0) {
        millis += 1000;
        seconds -= std::chrono::seconds(1);
    }
    LocalParts parts;
    const std::time_t t = seconds.count();
    localtime_r(&t, &parts.tm);
    parts.millis = static_cast<int>(millis);
    return parts;
}

bool parse_digits(std::string_view text, size_t& pos, size_t count, int& out) {
    if (pos + count > text.size()) {
        return false;
    }
    int value = 0;
    for (size_t i = 0; i < count; ++i) {
        const char c = text[pos + i];
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    pos += count;
    out = value;
    return true;
}

bool expect(std::string_view text, size_t& pos, std::string_view chars) {
    if (pos >= text.size() || chars.find(text[pos]) == std::string_view::npos) {
        return false;
    }
    ++pos;
    return true;
}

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

std::string format_local_time(std::string_view pattern, SystemTime time) {
    const LocalParts parts = local_parts(time);
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%' || i + 1 >= pattern.size()) {
            out += pattern[i];
            continue;
        }
        const std::string_view rest = pattern.substr(i + 1);
        if (rest.starts_with("3f")) {
            out += fmt::format("{:03}", parts.millis);
            i += 2;
            continue;
        }
        if (rest.starts_with(".3f")) {
            out += fmt::format(".{:03}", parts.millis);
            i += 3;
            continue;
        }
        switch (rest[0]) {
            case 'Y':
                out += fmt::format("{:04}", parts.tm.tm_year + 1900);
                break;
            case 'm':
                out += fmt::format("{:02}", parts.tm.tm_mon + 1);
                break;
            case 'd':
                out += fmt::format("{:02}", parts.tm.tm_mday);
                break;
            case 'H':
                out += fmt::format("{:02}", parts.tm.tm_hour);
                break;
            case 'M':
                out += fmt::format("{:02}", parts.tm.tm_min);
                break;
            case 'S':
                out += fmt::format("{:02}", parts.tm.tm_sec);
                break;
            case '%':
                out += '%';
                break;
            default:
                out += '%';
                out += rest[0];
                break;
        }
        ++i;
    }
    return out;
}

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

std::string local_rfc3339(SystemTime time) {
    const auto since_epoch = time.time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
    return local_rfc3339(static_cast<std::time_t>(seconds.count()),
                         static_cast<uint32_t>(nanos.count()));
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

std::optional<SystemTime> parse_rfc3339(std::string_view text) {
    size_t pos = 0;
    int year, month, day, hour, minute, second;
    if (!parse_digits(text, pos, 4, year) || !expect(text, pos, "-") ||
        !parse_digits(text, pos, 2, month) || !expect(text, pos, "-") ||
        !parse_digits(text, pos, 2, day) || !expect(text, pos, "Tt ") ||
        !parse_digits(text, pos, 2, hour) || !expect(text, pos, ":") ||
        !parse_digits(text, pos, 2, minute) || !expect(text, pos, ":") ||
        !parse_digits(text, pos, 2, second)) {
        return std::nullopt;
    }
    int64_t nanos = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        size_t digits = 0;
        int64_t scale = 100000000;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
            nanos += (text[pos] - '0') * scale;
            scale /= 10;
            ++pos;
            ++digits;
        }
        if (digits == 0) {
            return std::nullopt;
        }
    }
    int offset_seconds = 0;
    if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        const int sign = text[pos] == '-' ? -1 : 1;
        ++pos;
        int off_h, off_m;
        if (!parse_digits(text, pos, 2, off_h) || !expect(text, pos, ":") ||
            !parse_digits(text, pos, 2, off_m) || off_h > 23 || off_m > 59) {
            return std::nullopt;
        }
        offset_seconds = sign * (off_h * 3600 + off_m * 60);
    } else {
        return std::nullopt;
    }
    if (pos != text.size()) {
        return std::nullopt;
    }
    using namespace std::chrono;
    const year_month_day date{std::chrono::year(year), std::chrono::month(month),
                              std::chrono::day(day)};
    if (!date.ok() || hour > 23 || minute > 59 || second > 60) {
        return std::nullopt;
    }
    const auto stamp =
        sys_days(date) + hours(hour) + minutes(minute) + seconds(second) - seconds(offset_seconds);
    return time_point_cast<system_clock::duration>(stamp + nanoseconds(nanos));
}

int64_t unix_millis(SystemTime time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

}  // namespace kestrova
