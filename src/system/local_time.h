#pragma once
// Local date and time: the wall clock, formatting by pattern and RFC 3339 texts.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

using SystemTime = std::chrono::system_clock::time_point;

// Formats `time` in the local time zone. Patterns: %Y %m %d %H %M %S as strftime gives them,
// "%3f" the milliseconds as three digits, "%.3f" a dot and the milliseconds, "%%" a percent.
std::string format_local_time(std::string_view pattern, SystemTime time);

// RFC 3339 text of `time` in the local zone with its offset, milliseconds included
// ("2026-03-07T14:05:09.042+01:00").
std::string rfc3339_local(SystemTime time);

// Parses an RFC 3339 date-time (with "Z" or an offset, fraction optional).
std::optional<SystemTime> parse_rfc3339(std::string_view text);

int64_t unix_millis(SystemTime time);

}  // namespace kestrova
