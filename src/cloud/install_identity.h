#pragma once
// The installation's identity: 64 hexadecimal digits in "install.token" in the app local data
// folder, sent with every cloud request. Read under one process-wide lock; minted (32 random
// bytes, lower-case hex) only when the file is missing or its content is malformed.

#include <cstdint>
#include <span>
#include <string>

#include "system/result.h"

namespace kestrova {

struct App;

std::string to_hex_lower(std::span<const uint8_t> bytes);

// The identity, or an error text (the request that needs it is then not sent).
Result<std::string, std::string> install_token(App& app);

}  // namespace kestrova
