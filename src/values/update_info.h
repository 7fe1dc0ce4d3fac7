#pragma once
// A release the update endpoint offers, as the page learns of it: JSON {version, notes}, `notes`
// null when absent.

#include <optional>
#include <string>

namespace kestrova {

struct UpdateInfo {
    std::string version;
    std::optional<std::string> notes;

    bool operator==(const UpdateInfo&) const = default;
};

}  // namespace kestrova
