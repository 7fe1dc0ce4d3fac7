#pragma once
// Which shell ("plugin:") calls each window may make. The table maps a call's identifier to its
// grants, one window label each; a call runs only with a grant for the calling window's label
// (exact comparison). Everything not in the table is refused. The opener group is further held
// to its scope of address patterns.

#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

struct PermissionEntry {
    std::string_view identifier;           // "plugin:window|minimize"
    std::vector<std::string_view> grants;  // one window label per grant
};

const std::vector<PermissionEntry>& permission_table();

bool shell_call_allowed(std::string_view identifier, std::string_view window_label);

// The opener scope: "mailto:*", "tel:*", "http://*", "https://*".
bool opener_url_allowed(std::string_view url);

// The answer to a call the table does not grant, naming the call.
std::string shell_call_refusal(std::string_view identifier, std::string_view window_label);

}  // namespace kestrova
