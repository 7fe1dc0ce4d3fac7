#pragma once
// Which addresses a server may name for a file to be sent to or fetched from.

#include <string_view>

namespace kestrova {

// True for https, and for plain http only to a loopback host (127.0.0.0/8, ::1, "localhost"):
// never a local file, another scheme or a plain-text address elsewhere.
bool transfer_url_allowed(std::string_view url);

}  // namespace kestrova
