/*
 * Picks the endpoint and key out of a JSON section, and fills the endpoint template by plain text
 * replacement. Missing or wrongly typed entries leave the defaults instead of failing.
 */
#include "updates/updater_settings.h"

#include <nlohmann/json.hpp>

namespace kestrova {
namespace {

void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
    // The search resumes after the inserted value, so a value containing the placeholder cannot
    // cause an endless loop.
    for (size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
}

}  // namespace

UpdaterSettings updater_settings_from_section(const nlohmann::json& section) {
    UpdaterSettings settings;
    if (!section.is_object()) {
        return settings;
    }
    // Just the first entry counts: if it is not a text, later ones are not tried.
    if (const auto endpoints = section.find("endpoints");
        endpoints != section.end() && endpoints->is_array() && !endpoints->empty() &&
        endpoints->front().is_string()) {
        settings.endpoint = endpoints->front().get<std::string>();
    }
    if (const auto pubkey = section.find("pubkey");
        pubkey != section.end() && pubkey->is_string()) {
        settings.pubkey = pubkey->get<std::string>();
    }
    return settings;
}

std::string update_endpoint_url(const std::string& endpoint_template) {
    std::string url = endpoint_template;
    replace_all(url, "{{target}}", kUpdateTarget);
    replace_all(url, "{{arch}}", kUpdateArch);
    replace_all(url, "{{current_version}}", KESTROVA_VERSION);
    return url;
}

}  // namespace kestrova
