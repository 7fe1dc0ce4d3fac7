#pragma once
// The page bundle: the files of the page build, each stored Brotli-compressed under its path
// ("/index.html", "/assets/…"), and the hash list of the page's script. The program's own bundle
// is generated at build time (embedded_bundle); tests can assemble one from plain texts.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "system/result.h"

namespace kestrova {

struct BundleEntry {
    std::vector<uint8_t> stored;  // Brotli-compressed bytes
    size_t plain_size = 0;
};

struct Bundle {
    std::map<std::string, BundleEntry> entries;  // keyed by absolute path
    std::vector<std::string> script_hashes;      // "'sha256-<base64>'" of each page script
};

struct BundleFile {
    std::string path;  // the key that answered
    std::string content_type;
    std::vector<uint8_t> bytes;
};

// The bundle built from the page's build output into this program.
const Bundle& embedded_bundle();

// Compresses plain files into a bundle (the build's generator and tests use it).
Result<Bundle, std::string> make_bundle(const std::map<std::string, std::string>& files);

// The entry for a request path: the query and fragment are not part of the key, a path with no
// entry falls back to "/index.html"; the bytes come back decompressed.
Result<BundleFile, std::string> serve_bundle_path(const Bundle& bundle, std::string_view path);

std::string content_type_for_path(std::string_view path);

// "'sha256-<base64 of the SHA-256 digest>'", the form of a script-hash list entry.
std::string script_hash_entry(std::string_view plain_script);

}  // namespace kestrova
