#pragma once
// Local date and time: the wall clock, formatting by pattern and RFC 3339 texts.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

using SystemTime = std::chrono::system_clock::time_point;

// Formats `time` in the local time zone. Patterns: %Y %m %d %H %M %S as strftime gives them,
// "%3f" the milliseconds as three digits, "%.3f" a dot and the milliseconds, "%%" a percent.
std::string format_local_time(std::string_view pattern, SystemTime time);

// "2025-01-02T03:04:05+02:00" in the local zone: the fraction has 3, 6 or 9 digits, the fewest
// that show `nanos` exactly, and is left out when `nanos` is 0; the offset is "+00:00" for UTC,
// never "Z".
std::string local_rfc3339(std::time_t seconds, uint32_t nanos);
std::string local_rfc3339(SystemTime time);

// The instant that the local date and time in `fields` names, when it names exactly one: a time
// that a daylight-saving change skips or repeats gives absent, and so do out-of-range fields.
std::optional<std::time_t> unambiguous_local_time(const std::tm& fields);

// Parses an RFC 3339 date-time (with "Z" or an offset, fraction optional).
std::optional<SystemTime> parse_rfc3339(std::string_view text);

int64_t unix_millis(SystemTime time);

}  // namespace kestrova
