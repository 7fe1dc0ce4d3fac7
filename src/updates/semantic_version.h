#pragma once
// Semantic versions (MAJOR.MINOR.PATCH, an optional pre-release after "-", optional build
// metadata after "+") and their order of precedence, so that only a strictly newer release is
// offered for install.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

struct SemanticVersion {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::vector<std::string> pre_release;  // the dot-separated identifiers; empty for a release
};

// None when `text` is not a semantic version.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Precedence: build metadata is ignored, a pre-release comes before its release, and
// pre-release identifiers compare numerically when both are numbers, else as text.
std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace kestrova
