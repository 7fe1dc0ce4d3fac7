#include "platform/sodium/key_file_protector.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "errors/app_error.h"
#include "system/log.h"
#include "system/private_files.h"
#include "system/unique_fd.h"

namespace kestrova {
namespace {

constexpr std::string_view kBlobMagic = "KT1";
constexpr size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;

// Key files are read and made under one lock, so two first protects make one key.
std::mutex& key_file_mutex() {
    static std::mutex mutex;
    return mutex;
}

Result<void, std::string> ready_sodium() {
    if (sodium_init() < 0) {
        return unexpected(std::string("the cryptography library could not start"));
    }
    return {};
}

std::string system_error_text() {
    return io_error_text(std::error_code(errno, std::system_category()));
}

// The key file's bytes; none when there is no key file. Only a regular file of the user's own
// at the path itself is a key file: a symbolic link there is not followed (nor a FIFO waited
// on), and a file of another user's is refused, as anyone who could write it could choose the
// key. A key that others may read (made by hand, or copied without its mode) is made the
// user's alone again, through the descriptor read, before it is used.
Result<std::optional<std::string>, std::string> read_key_file(
    const std::filesystem::path& key_file) {
    UniqueFd fd(
        ::open(key_file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT) {
            return std::optional<std::string>();
        }
        if (errno == ELOOP) {
            return unexpected(fmt::format("{} is a symbolic link", path_display(key_file)));
        }
        return unexpected(system_error_text());
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return unexpected(system_error_text());
    }
    if (!S_ISREG(info.st_mode)) {
        return unexpected(fmt::format("{} is not a regular file", path_display(key_file)));
    }
    if (info.st_uid != ::geteuid()) {
        return unexpected(fmt::format("{} belongs to another user", path_display(key_file)));
    }
    if (static_cast<uint64_t>(info.st_size) > kStateFileLimit) {
        return unexpected(io_error_text(std::make_error_code(std::errc::file_too_large)));
    }
    // A key is 32 bytes: reading one more tells a damaged file from a key.
    std::string bytes(kKeyBytes + 1, '\0');
    size_t have = 0;
    while (have < bytes.size()) {
        const ssize_t got = ::read(fd.get(), bytes.data() + have, bytes.size() - have);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return unexpected(system_error_text());
        }
        if (got == 0) {
            break;
        }
        have += static_cast<size_t>(got);
    }
    bytes.resize(have);
    if ((info.st_mode & 077) != 0) {
        if (::fchmod(fd.get(), 0600) != 0) {
            return unexpected(system_error_text());
        }
        log_info("[auth] {} could be read by others; it is private again", path_display(key_file));
    }
    return std::optional<std::string>(std::move(bytes));
}

Result<std::string, std::string> read_key(const std::filesystem::path& key_file) {
    auto content = read_key_file(key_file);
    RETURN_IF_ERROR(content);
    if (!*content) {
        return unexpected(
            io_error_text(std::make_error_code(std::errc::no_such_file_or_directory)));
    }
    if ((*content)->size() != kKeyBytes) {
        return unexpected(std::string("the key file is damaged"));
    }
    return std::move(**content);
}

// The key, made and stored when there is none yet (or the file is damaged: nothing it
// protected can be opened then anyway). A key file that cannot be used is left as it is.
Result<std::string, std::string> read_or_make_key(const std::filesystem::path& key_file) {
    auto content = read_key_file(key_file);
    RETURN_IF_ERROR(content);
    if (*content && (*content)->size() == kKeyBytes) {
        return std::move(**content);
    }
    std::string key(kKeyBytes, '\0');
    crypto_aead_xchacha20poly1305_ietf_keygen(reinterpret_cast<unsigned char*>(key.data()));
    RETURN_IF_ERROR(create_private_folders(key_file.parent_path()));
    RETURN_IF_ERROR(write_private_file(key_file, key));
    return key;
}

const unsigned char* bytes_of(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

KeyFileProtector::KeyFileProtector(std::filesystem::path key_file)
    : key_file_(std::move(key_file)) {}

Result<std::string, std::string> KeyFileProtector::protect(std::string_view plain,
                                                           std::string_view label) {
    RETURN_IF_ERROR(ready_sodium());
    std::string key;
    {
        std::lock_guard lock(key_file_mutex());
        auto found = read_or_make_key(key_file_);
        RETURN_IF_ERROR(found);
        key = std::move(*found);
    }
    std::string blob(kBlobMagic);
    blob.resize(kBlobMagic.size() + kNonceBytes + plain.size() + kTagBytes);
    auto* nonce = reinterpret_cast<unsigned char*>(blob.data() + kBlobMagic.size());
    randombytes_buf(nonce, kNonceBytes);
    unsigned long long sealed_size = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(nonce + kNonceBytes, &sealed_size, bytes_of(plain),
                                               plain.size(), bytes_of(label), label.size(), nullptr,
                                               nonce, bytes_of(key));
    sodium_memzero(key.data(), key.size());
    return blob;
}

Result<std::string, std::string> KeyFileProtector::unprotect(std::string_view blob,
                                                             std::string_view label) {
    RETURN_IF_ERROR(ready_sodium());
    if (blob.size() < kBlobMagic.size() + kNonceBytes + kTagBytes ||
        !blob.starts_with(kBlobMagic)) {
        return unexpected(std::string("not a protected blob"));
    }
    std::string key;
    {
        std::lock_guard lock(key_file_mutex());
        auto found = read_key(key_file_);
        RETURN_IF_ERROR(found);
        key = std::move(*found);
    }
    const auto* nonce = bytes_of(blob.substr(kBlobMagic.size()));
    const std::string_view sealed = blob.substr(kBlobMagic.size() + kNonceBytes);
    std::string plain(sealed.size() - kTagBytes, '\0');
    unsigned long long plain_size = 0;
    const int opened = crypto_aead_xchacha20poly1305_ietf_decrypt(
        reinterpret_cast<unsigned char*>(plain.data()), &plain_size, nullptr, bytes_of(sealed),
        sealed.size(), bytes_of(label), label.size(), nonce, bytes_of(key));
    sodium_memzero(key.data(), key.size());
    if (opened != 0) {
        return unexpected(std::string("the blob does not open with this key and label"));
    }
    plain.resize(plain_size);
    return plain;
}

}  // namespace kestrova
