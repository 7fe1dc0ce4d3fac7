#pragma once
// Local times as RFC 3339 texts with the local offset, for the catalog's creation times.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace kestrova {

// "2025-01-02T03:04:05+02:00": the fraction has 3, 6 or 9 digits, the fewest that show
// `nanos` exactly, and is left out when `nanos` is 0; the offset is "+00:00" for UTC, never "Z".
std::string local_rfc3339(std::time_t seconds, uint32_t nanos);

// The instant that the local date and time in `fields` names, when it names exactly one: a time
// that a daylight-saving change skips or repeats gives absent, and so do out-of-range fields.
std::optional<std::time_t> unambiguous_local_time(const std::tm& fields);

}  // namespace kestrova
