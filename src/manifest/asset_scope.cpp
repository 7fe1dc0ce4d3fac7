/*
 * Turns scope entries into root folders, decodes percent-escaped text and decides whether a
 * requested file may be served. `resolve_asset_path` first resolves the request to its real path
 * and checks what kind of file it is, then looks for a root above it, and asks the `listed`
 * callback only when no root matches. Callers get the real path back, not the one they asked for.
 */
#include "manifest/asset_scope.h"

#include <climits>
#include <cstdlib>
#include <memory>

#include <sys/stat.h>

#include "text/utf8.h"

namespace kestrova {
namespace {

std::optional<std::filesystem::path> real_path(const std::string& path) {
    // Given a null buffer, `realpath` allocates the result with `malloc`, hence `std::free`. It
    // fails for a path that does not exist.
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) {
        return std::nullopt;
    }
    return std::filesystem::path(resolved.get());
}

// Whole components only: "/a/captures-old/x" is not below "/a/captures".
bool lies_below(const std::filesystem::path& file, const std::filesystem::path& root) {
    auto file_part = file.begin();
    for (const auto& root_part : root) {
        if (file_part == file.end() || *file_part != root_part) {
            return false;
        }
        ++file_part;
    }
    // A file equal to the root has no component left here, so the root itself is not below the
    // root.
    return file_part != file.end();
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::vector<std::filesystem::path> asset_scope_roots(const std::vector<std::string>& scope,
                                                     const AppFolders& folders) {
    std::vector<std::filesystem::path> roots;
    for (std::string entry : scope) {
        if (entry.size() >= 3 && entry.compare(entry.size() - 3, 3, "/**") == 0) {
            entry.resize(entry.size() - 3);
        }
        const auto slash = entry.find('/');
        const std::string variable = entry.substr(0, slash);
        const std::string rest = slash == std::string::npos ? "" : entry.substr(slash + 1);
        std::optional<std::filesystem::path> base;
        if (variable == "$APPLOCALDATA") {
            base = folders.data;
        } else if (variable == "$APPCACHE") {
            base = folders.cache;
        } else if (variable == "$PICTURE") {
            base = folders.pictures;
        }
        if (base && !base->empty()) {
            roots.push_back(rest.empty() ? *base : *base / rest);
        }
    }
    return roots;
}

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must be there: "%4" is refused, while "%41" gives 4 * 16 + 1 = 65, an 'A'.
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const int high = hex_value(text[i + 1]);
        const int low = hex_value(text[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // Tested on the decoded text, since "%00" shows its NUL only then; a NUL would cut the path
    // short in C calls.
    if (out.find('\0') != std::string::npos || !is_valid_utf8(out)) {
        return std::nullopt;
    }
    return out;
}

Result<std::filesystem::path, std::string> resolve_asset_path(
    const std::string& requested, const std::vector<std::filesystem::path>& roots,
    const ListedCapture& listed) {
    const std::string refused = "asset access refused: " + requested;
    if (requested.empty() || requested.front() != '/') {
        return unexpected(refused + " is not an absolute path");
    }
    const auto file = real_path(requested);
    if (!file) {
        return unexpected(refused + " does not exist");
    }
    struct stat info {};
    if (stat(file->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return unexpected(refused + " is not a file");
    }
    if (info.st_nlink > 1) {
        return unexpected(refused + " has more than one name");
    }
    for (const auto& root : roots) {
        // Roots are resolved as well, so that one reached through a symlink still matches the
        // file's real path. A root that does not exist is passed over.
        const auto real_root = real_path(root.string());
        if (real_root && lies_below(*file, *real_root)) {
            return *file;
        }
    }
    // Asked with the path as requested, not the resolved one. The file-kind and single-name checks
    // above hold for listed files too.
    if (listed && listed(requested)) {
        return *file;
    }
    return unexpected(refused + " lies outside the asset scope");
}

}  // namespace kestrova
