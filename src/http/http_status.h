#pragma once
// Standard reason phrases of HTTP status codes (the server's own phrase is never used).

#include <string>
#include <string_view>

namespace kestrova {

// "Service Unavailable" for 503; "<unknown status code>" for a code without a standard phrase.
std::string_view standard_reason_phrase(long status);

// "503 Service Unavailable".
std::string status_with_reason(long status);

}  // namespace kestrova
