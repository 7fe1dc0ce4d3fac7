/*
 * Switches starting at login on and off through one desktop entry in the autostart folder under
 * the config home. The entry's presence is the whole state: is_enabled looks for the file and does
 * not read it. Enabling asks the provider for the program's path, turns it into an Exec value with
 * desktop_entry_exec and writes the entry; disabling removes it. executable_behind_link finds a
 * path that can still be started, even when the program file was replaced while running.
 */
#include "platform/xdg/xdg_autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "platform/folders.h"
#include "system/private_files.h"
#include "system/unique_fd.h"
#include "text/utf8.h"

namespace kestrova {
namespace {}  // namespace

Result<std::filesystem::path, std::string> current_executable_path() {
    return executable_behind_link("/proc/self/exe");
}

Result<std::filesystem::path, std::string> executable_behind_link(
    const std::filesystem::path& link) {
    std::error_code error;
    // Reads the link's text without following it, so this works even when the target has gone.
    const auto path = std::filesystem::read_symlink(link, error);
    if (error) {
        return unexpected(error.message());
    }
    // The regular-file test is needed because a directory can pass X_OK too.
    const auto startable = [](const std::filesystem::path& file) {
        struct stat info {};
        return ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
               ::access(file.c_str(), X_OK) == 0;
    };
    // The text is tried as it stands first, since a file's real name may end in " (deleted)".
    if (startable(path)) {
        return path;
    }
    constexpr std::string_view kDeleted = " (deleted)";
    // Linux adds this ending once the running file has been unlinked. "/opt/app (deleted)" becomes
    // "/opt/app", which is taken only if a startable file now stands there.
    if (const std::string& text = path.native(); text.ends_with(kDeleted)) {
        const std::filesystem::path replacement = text.substr(0, text.size() - kDeleted.size());
        if (startable(replacement)) {
            return replacement;
        }
    }
    return unexpected(fmt::format(
        "the program file {} is no longer there; start Kestrova again from where it is installed",
        utf8_lossy(path.native())));
}

// Gives the path as one quoted argument, ready to stand after "Exec=". A path /opt/a$b comes out
// as "/opt/a\\$b" with two backslashes, and /opt/50% as "/opt/50%%".
Result<std::string, std::string> desktop_entry_exec(const std::filesystem::path& path) {
    const std::string& bytes = path.native();
    if (!is_valid_utf8(bytes)) {
        return unexpected(std::string("the path is not valid UTF-8"));
    }
    std::string exec = "\"";
    for (const char c : bytes) {
        // Without the cast, bytes of multi-byte characters would be negative where char is signed
        // and be taken for control characters. A newline has to be refused because it would end
        // the Exec line.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return unexpected(std::string("the path holds a control character"));
        }
        // Inside a quoted argument `"`, `` ` ``, `$` and `\` take a backslash; the value's
        // own escaping then doubles every backslash. `%` would start a field code.
        switch (c) {
            case '"':
            case '`':
            case '$':
                exec += "\\\\";
                exec += c;
                break;
            case '\\':
                // Four backslashes in the file for one in the path: each of the two layers of
                // escaping doubles it.
                exec += "\\\\\\\\";
                break;
            case '%':
                exec += "%%";
                break;
            default:
                exec += c;
        }
    }
    exec += '"';
    return exec;
}

XdgAutostart::XdgAutostart(const std::filesystem::path& config_home,
                           ExecutablePathProvider executable)
    : folder_(config_home / "autostart"), executable_(std::move(executable)) {}

std::filesystem::path XdgAutostart::entry_path() const {
    return folder_ / kAutostartEntryName;
}

Result<bool, std::string> XdgAutostart::is_enabled() {
    UniqueFd folder(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        // No autostart folder yet simply means off; other failures to open it are errors.
        if (errno == ENOENT) {
            return false;
        }
        return unexpected(fmt::format("could not open the Run key: error {}", errno));
    }
    struct stat info {};
    // With flags 0 a symbolic link is followed, so an entry that is a dangling link counts as off.
    if (::fstatat(folder.get(), kAutostartEntryName, &info, 0) == 0) {
        return true;
    }
    if (errno == ENOENT) {
        return false;
    }
    return unexpected(fmt::format("could not read the Run value: error {}", errno));
}

Result<void, std::string> XdgAutostart::set_enabled(bool enabled) {
    if (!enabled) {
        // An entry that is already gone counts as success, so disabling twice does no harm.
        if (::unlink(entry_path().c_str()) == 0 || errno == ENOENT) {
            return {};
        }
        return unexpected(fmt::format("could not remove the Run value: error {}", errno));
    }
    std::error_code created;
    // The result is not looked at here: if the folder could not be made, the open below fails and
    // reports it.
    std::filesystem::create_directories(folder_, created);
    UniqueFd folder(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        return unexpected(fmt::format("could not open the Run key: error {}", errno));
    }
    // Asked each time the entry is enabled, so it names the program's present place. A failure
    // here or in the quoting returns before the write and leaves an existing entry as it was.
    const auto executable = executable_();
    if (!executable) {
        return unexpected(
            fmt::format("could not resolve the executable path: {}", executable.error()));
    }
    const auto exec = desktop_entry_exec(*executable);
    if (!exec) {
        return unexpected(fmt::format("could not resolve the executable path: {}", exec.error()));
    }
    // Named and drawn as the installed app-menu entry is.
    const std::string content = fmt::format(
        "[Desktop Entry]\nType=Application\nName=Kestrova\nIcon={}\nExec={}\nTerminal=false\n",
        kAppIdentifier, *exec);
    // Through a temporary file in the same folder, so that a failed write never leaves half
    // an entry behind.
    const auto written = write_file(entry_path(), content, WriteOptions{.mode = 0644});
    if (!written) {
        return unexpected(
            fmt::format("could not write the Run value: error {}", written.error().value()));
    }
    return {};
}

}  // namespace kestrova
