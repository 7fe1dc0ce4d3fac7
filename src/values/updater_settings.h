#pragma once
// What the updater takes from the manifest's updater section, and the limits of its download.
// The program fills it from the manifest it was built with; tests give their own. The cloud
// API's address variable never changes it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kestrova {

inline constexpr const char* kUpdateTarget = "linux";
inline constexpr const char* kUpdateArch = "x86_64";
// A release is one executable; anything larger is not one of ours.
inline constexpr uint64_t kMaxUpdateBytes = uint64_t{512} << 20;

struct UpdaterSettings {
    // "…/api/updates/{{target}}/{{arch}}/{{current_version}}"; empty when none is configured.
    std::string endpoint;
    // The base64 text of the minisign public-key file; none when the section has no text there.
    std::optional<std::string> pubkey;
    uint64_t max_download_bytes = kMaxUpdateBytes;
    std::chrono::seconds download_inactivity{90};  // no byte moving for this long ends it
    // The executable the install replaces; its real path is what gets replaced.
    std::filesystem::path executable = "/proc/self/exe";
};

}  // namespace kestrova
