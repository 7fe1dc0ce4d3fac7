/*
 * Supplies a stable random identity for this installation, creating it on first need. The stored
 * text is read, trimmed and checked on each request for it, and a usable value is returned without
 * rewriting the file. A missing or malformed one is replaced by fresh random bytes in hex. Reading
 * and replacing happen under the same lock, so threads that start together end up with one
 * identity.
 */
#include "cloud/install_identity.h"

#include <sys/random.h>

#include <cerrno>
#include <mutex>

#include "errors/app_error.h"
#include "handle/app.h"
#include "system/log.h"
#include "system/private_files.h"
#include "text/utf8.h"

namespace kestrova {
namespace {

constexpr size_t kIdentityBytes = 32;

// Covers threads of this process only; it does not order access between two running processes.
std::mutex& identity_mutex() {
    static std::mutex mutex;
    return mutex;
}

// getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop goes
// on from `filled` until the buffer is full.
bool kernel_random(uint8_t* bytes, size_t count) {
    size_t filled = 0;
    while (filled < count) {
        const ssize_t got = ::getrandom(bytes + filled, count - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        filled += static_cast<size_t>(got);
    }
    return true;
}

std::string_view trim_ascii_space(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) {
        return {};
    }
    // The last index is inclusive, hence the + 1. For " ab\n" the first is 1 and the last is 2,
    // which gives a length of 2.
    return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

// Accepts upper-case digits too, although mint writes lower case. Such a token is returned
// unchanged, not converted.
bool well_formed(std::string_view token) {
    return token.size() == 2 * kIdentityBytes &&
           token.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// Call with identity_mutex held. The token is returned only after it has been written, since one
// that was used but not saved would be replaced by a different one on the next call.
Result<std::string, std::string> mint(App& app, const std::filesystem::path& file) {
    uint8_t bytes[kIdentityBytes];
    // A source set on the application takes the place of the kernel's, and its failure is not
    // followed by a fallback.
    const bool filled = app.cloud.random_bytes ? app.cloud.random_bytes(bytes, sizeof(bytes))
                                               : kernel_random(bytes, sizeof(bytes));
    if (!filled) {
        return unexpected(std::string("the system random source failed"));
    }
    std::string token = to_hex_lower(bytes);
    RETURN_IF_ERROR(create_private_folders(file.parent_path()));
    RETURN_IF_ERROR(write_private_file(file, token));
    log_info("[install] minted a new install token");
    return token;
}

}  // namespace

std::string to_hex_lower(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const uint8_t byte : bytes) {
        // The high half of the byte goes first: 0xA7 becomes "a7".
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0f]);
    }
    return text;
}

Result<std::string, std::string> install_token(App& app) {
    if (app.folders.data.empty()) {
        return unexpected(std::string("the app local data folder is unknown"));
    }
    const auto file = app.folders.data / "install.token";
    // Held through the read and any mint. If it were released in between, two threads could both
    // see no file and return different identities.
    std::lock_guard lock(identity_mutex());
    auto content = read_whole_file(file, kStateFileLimit);
    if (!content) {
        // Only a missing file is replaced: an identity that merely cannot be read now (a
        // permission or I/O error) would be lost for good by minting over it.
        if (content.error() != std::errc::no_such_file_or_directory) {
            return unexpected(io_error_text(content.error()));
        }
        return mint(app, file);
    }
    if (!is_valid_utf8(*content)) {
        return mint(app, file);
    }
    const auto token = trim_ascii_space(*content);
    if (!well_formed(token)) {
        return mint(app, file);
    }
    return std::string(token);
}

}  // namespace kestrova
