#pragma once
// What a page sends with a call: JSON arguments, or a raw body with its headers (the edited
// pictures of the editor page).

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrova {

struct RawBody {
    std::vector<uint8_t> bytes;
    std::map<std::string, std::string> headers;  // names in lower case
};

using Payload = std::variant<nlohmann::json, RawBody>;

}  // namespace kestrova
