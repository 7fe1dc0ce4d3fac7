/*
 * Parses version texts and orders them. Parsing peels the text from the right: build metadata is
 * checked and dropped, the pre-release is split into identifiers, and what remains must be three
 * numbers. Comparison relies on the parser having refused leading zeros and empty identifiers, so
 * a version filled in by other means may be ordered wrongly.
 */
#include "updates/semantic_version.h"

#include <algorithm>
#include <charconv>
#include <tuple>

#include "system/ascii_digits.h"

namespace kestrova {
namespace {

// A numeric identifier: digits without a leading zero, within 64 bits.
std::optional<uint64_t> read_number(std::string_view text) {
    // "0" passes and "01" does not.
    if (!all_ascii_digits(text) || (text.size() > 1 && text.front() == '0')) {
        return std::nullopt;
    }
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A value above 18446744073709551615 sets the error, so it is refused instead of wrapping.
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

bool identifier_allowed(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-';
    });
}

// Keeps empty parts: "1..2" gives "1", "" and "2", and an empty text gives one empty part. That is
// how the callers come to refuse doubled or trailing dots.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return parts;
        }
        text.remove_prefix(at + 1);
    }
}

std::strong_ordering compare_identifiers(const std::string& a, const std::string& b) {
    const bool a_number = all_ascii_digits(a);
    const bool b_number = all_ascii_digits(b);
    if (a_number && b_number) {
        // Without leading zeros, a longer number is the larger one.
        if (a.size() != b.size()) {
            return a.size() <=> b.size();
        }
        // At equal length, text order is numeric order: "10" comes after "09" would, and "19"
        // before "20".
        return a.compare(b) <=> 0;
    }
    // A numeric identifier comes before one with letters or a hyphen: 1.0.0-1 is below
    // 1.0.0-alpha.
    if (a_number != b_number) {
        return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return a.compare(b) <=> 0;
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
    // The build part goes first because it may hold a hyphen: in "1.0.0+a-b" the hyphen must not
    // start a pre-release.
    if (const size_t plus = text.find('+'); plus != std::string_view::npos) {
        const auto build = split(text.substr(plus + 1), '.');
        if (!std::all_of(build.begin(), build.end(), identifier_allowed)) {
            return std::nullopt;
        }
        text = text.substr(0, plus);
    }
    SemanticVersion version;
    // The first hyphen separates; later ones belong to the identifier, so "1.0.0-rc-1" has the
    // single identifier "rc-1".
    if (const size_t dash = text.find('-'); dash != std::string_view::npos) {
        for (const auto identifier : split(text.substr(dash + 1), '.')) {
            if (!identifier_allowed(identifier) ||
                (all_ascii_digits(identifier) && !read_number(identifier))) {
                return std::nullopt;
            }
            version.pre_release.emplace_back(identifier);
        }
        text = text.substr(0, dash);
    }
    const auto core = split(text, '.');
    if (core.size() != 3) {
        return std::nullopt;
    }
    const auto major = read_number(core[0]);
    const auto minor = read_number(core[1]);
    const auto patch = read_number(core[2]);
    if (!major || !minor || !patch) {
        return std::nullopt;
    }
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
    if (const auto core =
            std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
        core != 0) {
        return core;
    }
    if (a.pre_release.empty() || b.pre_release.empty()) {
        // True orders above false, so the side without a pre-release is the greater; two plain
        // releases come out equal.
        return a.pre_release.empty() <=> b.pre_release.empty();
    }
    const size_t shared = std::min(a.pre_release.size(), b.pre_release.size());
    for (size_t i = 0; i < shared; ++i) {
        if (const auto order = compare_identifiers(a.pre_release[i], b.pre_release[i]);
            order != 0) {
            return order;
        }
    }
    // With all shared identifiers equal, the longer list is greater: 1.0.0-rc is below 1.0.0-rc.1.
    return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace kestrova
