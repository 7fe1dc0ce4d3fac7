#pragma once
// Reading the updater's settings from the manifest, and filling the endpoint's placeholders.

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "values/updater_settings.h"

namespace kestrova {

// From the "updater" object under the manifest's "plugins" (null when either is absent): its
// first endpoint and its `pubkey` when that is a text.
UpdaterSettings updater_settings_from_section(const nlohmann::json& section);

// The endpoint with its placeholders filled: "linux", "x86_64" and the running version.
std::string update_endpoint_url(const std::string& endpoint_template);

}  // namespace kestrova
