/*
 * Turns an offer into a replaced executable, returning at the first step that fails. The target,
 * key and signature are examined before the network is used; the download then goes to an unlinked
 * file and is read into memory. Those same bytes are verified and written, so nothing can change
 * between the check and the replacement. The signed comment is consulted only after verification,
 * because until then its text is unproven.
 */
#include "updates/update_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "errors/app_error.h"
#include "handle/app.h"
#include "system/log.h"
#include "system/private_files.h"
#include "system/unique_fd.h"
#include "updates/minisign.h"
#include "updates/semantic_version.h"
#include "updates/updater.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// Call it right after the failing call, since a later library call may overwrite errno.
std::string system_error_text() {
    return std::strerror(errno);
}

// A file only this process can reach: made in the private cache folder and unlinked at once,
// so that it goes with its descriptor whatever happens, and no name comes from the server.
Result<int, std::string> open_private_download_file(const App& app) {
    if (auto folder = create_private_folders(app.folders.cache); !folder) {
        return unexpected(fmt::format("could not prepare the download folder: {}", folder.error()));
    }
    // mkostemp writes the chosen name over the X characters, so it needs a writable string of our
    // own; the unlink below uses the name as filled in.
    std::string name = (app.folders.cache / "update-XXXXXX").string();
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        return unexpected(
            fmt::format("could not create the download file: {}", system_error_text()));
    }
    ::unlink(name.c_str());
    return fd;
}

// The whole download, read back from the start.
Result<std::string, std::string> read_download(int fd, uint64_t size) {
    std::string bytes(size, '\0');
    size_t read_so_far = 0;
    while (read_so_far < bytes.size()) {
        // pread takes its own offset, so it does not matter that writing the download left the
        // descriptor's position at the end. A short read just advances the offset: 4096 of 10000
        // bytes leaves 5904 to ask for.
        const ssize_t got = ::pread(fd, bytes.data() + read_so_far, bytes.size() - read_so_far,
                                    static_cast<off_t>(read_so_far));
        // A signal interrupted the call before it read anything; the same range is asked for
        // again.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero means the file ended before the expected size. It sets no errno, hence the separate
        // text, and without this test the loop would never finish.
        if (got <= 0) {
            return unexpected(fmt::format("could not read the download: {}",
                                          got < 0 ? system_error_text() : "it ended early"));
        }
        read_so_far += static_cast<size_t>(got);
    }
    return bytes;
}

Result<std::string, std::string> download(App& app, const Updater& updater,
                                          const UpdateOffer& offer) {
    auto file = open_private_download_file(app);
    RETURN_IF_ERROR(file);
    // Owns the descriptor from here on, so each return below closes it and the unlinked file's
    // space is freed.
    const UniqueFd fd(*file);
    // A copy, so the download can have its own inactivity timeout while the updater keeps the one
    // meant for short API requests.
    HttpClientSettings settings = updater.client;
    settings.inactivity_timeout = app.updater.download_inactivity;
    auto client = HttpClient::open(settings);
    if (!client) {
        return unexpected(fmt::format("could not create the HTTP client: {}", client.error()));
    }
    auto response = client->send_to_file(HttpRequest{"GET", offer.url, updater.headers, {}},
                                         fd.get(), app.updater.max_download_bytes);
    if (!response) {
        return unexpected(fmt::format("the download failed: {}", response.error()));
    }
    // The body has already gone to the file by now, so an error page must be refused here before
    // it is taken for the executable.
    if (response->status != 200) {
        return unexpected(fmt::format("the download answered {}", response->status));
    }
    // The size comes from the file itself, not from what the server declared.
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return unexpected(fmt::format("could not read the download: {}", system_error_text()));
    }
    return read_download(fd.get(), static_cast<uint64_t>(info.st_size));
}

Result<void, std::string> put_in_place(const fs::path& executable, std::string_view bytes) {
    struct stat info {};
    if (::stat(executable.c_str(), &info) != 0) {
        return unexpected(
            fmt::format("could not read {}: {}", path_display(executable), system_error_text()));
    }
    WriteOptions options;
    // Keeps the permission, set-id and sticky bits and drops the file type: 0100755 becomes 0755.
    // Without the execute bits the new file could not be started.
    options.mode = info.st_mode & 07777;
    options.exact_mode = true;
    if (auto written = write_file(executable, bytes, options); !written) {
        return unexpected(fmt::format("could not replace {}: {}", path_display(executable),
                                      io_error_text(written.error())));
    }
    return {};
}

Result<void, std::string> check_signed_version(const MinisignSignature& signature,
                                               const UpdateOffer& offer) {
    auto signed_version = signed_release_version(signature.trusted_comment);
    RETURN_IF_ERROR(signed_version);
    // Compared as text, not by precedence: a signed "1.2.0+b" does not match an offered "1.2.0",
    // although the two rank equal.
    if (*signed_version != offer.version) {
        return unexpected(fmt::format("the signed release is {}, not the offered {}",
                                      *signed_version, offer.version));
    }
    if (!newer_than_running(*signed_version)) {
        return unexpected(fmt::format("the signed release {} is not newer than the running {}",
                                      *signed_version, KESTROVA_VERSION));
    }
    return {};
}

}  // namespace

Result<std::string, std::string> signed_release_version(std::string_view trusted_comment) {
    constexpr std::string_view kPrefix = "kestrova ";
    // A comment without the prefix yields an empty view, which the version parser refuses;
    // "kestrova 1.2.0" yields "1.2.0".
    const std::string_view version = trusted_comment.substr(
        trusted_comment.starts_with(kPrefix) ? kPrefix.size() : trusted_comment.size());
    if (!parse_semantic_version(version)) {
        return unexpected(
            fmt::format("the trusted comment \"{}\" names no release", trusted_comment));
    }
    return std::string(version);
}

Result<fs::path, std::string> replaceable_executable(const App& app) {
    std::error_code error;
    // Resolves symbolic links, so that the replacement lands on the real file and a link pointing
    // to it stays a link.
    const fs::path real = fs::canonical(app.updater.executable, error);
    const fs::path shown = error ? app.updater.executable : real;
    // The folder's permissions are what count, because replacing by rename changes the folder's
    // entries and needs no write access to the old file. The path to show was picked above, before
    // `error` is reused here.
    if (error || !fs::is_regular_file(real, error) ||
        ::access(real.parent_path().c_str(), W_OK | X_OK) != 0) {
        return unexpected(fmt::format(
            "the program at {} cannot be replaced by this user; update it with the package "
            "manager that installed it",
            path_display(shown)));
    }
    return real;
}

Result<fs::path, std::string> install_update(App& app, const UpdateOffer& offer) {
    auto executable = replaceable_executable(app);
    RETURN_IF_ERROR(executable);
    // A key or signature that cannot be read refuses the release before it is downloaded.
    auto key = read_update_public_key(app.updater.pubkey.value_or(""));
    RETURN_IF_ERROR(key);
    auto signature = parse_minisign_signature(offer.signature);
    RETURN_IF_ERROR(signature);
    auto updater = build_updater(app);
    RETURN_IF_ERROR(updater);
    auto bytes = download(app, *updater, offer);
    RETURN_IF_ERROR(bytes);
    RETURN_IF_ERROR(verify_minisign(*bytes, *signature, *key));
    // Must follow the verification: the global signature covers the trusted comment, so only now
    // can its version be relied on.
    RETURN_IF_ERROR(check_signed_version(*signature, offer));
    log_info("[update] downloaded and verified");
    RETURN_IF_ERROR(put_in_place(*executable, *bytes));
    return std::move(*executable);
}

}  // namespace kestrova
