#pragma once
// The application manifest: identity, the windows the shell creates at start-up, the asset
// scope and the updater section. The text is compiled into the program (manifest/manifest.json)
// and parsed once at start-up; the value never changes afterwards.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/shell.h"
#include "system/result.h"

namespace kestrova {

// The implicit moves are noexcept (the JSON value's too): the check counts the JSON value's
// debug invariant check as a throw.
// NOLINTNEXTLINE(bugprone-exception-escape)
struct Manifest {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string description;
    std::vector<WindowOptions> windows;
    std::vector<std::string> asset_scope;  // "$APPLOCALDATA/captures/**", …
    nlohmann::json updater;                // the "updater" object under "plugins"
};

Result<Manifest, std::string> parse_manifest(std::string_view text);

}  // namespace kestrova
