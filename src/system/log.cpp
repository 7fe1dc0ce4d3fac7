#include "system/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "errors/app_error.h"
#include "system/local_time.h"
#include "system/private_files.h"

namespace kestrova {
namespace {

std::mutex g_log_mutex;
std::FILE* g_log_file = nullptr;

// Control characters written as escapes, so that a message is always one line: a path, an id
// or a page's text holding a line end cannot split its line or forge another.
std::string one_line(std::string_view message) {
    std::string line;
    line.reserve(message.size());
    for (const char c : message) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            line += "\\n";
        } else if (c == '\r') {
            line += "\\r";
        } else if (c == '\t') {
            line += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            line += fmt::format("\\x{:02x}", byte);
        } else {
            line += c;
        }
    }
    return line;
}

void echo(std::FILE* stream, std::string_view message) {
    fmt::print(stream, "[Kestrova] {}\n", one_line(message));
    std::fflush(stream);
}

// The last `limit` bytes of a regular file, however large it has grown, with the file's whole
// size added to `whole`; empty when it cannot be read.
std::string read_tail(const std::filesystem::path& path, size_t limit, uint64_t& whole) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        return {};
    }
    std::string tail;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        const auto size = static_cast<uint64_t>(info.st_size);
        whole += size;
        const uint64_t start = size - std::min<uint64_t>(size, limit);
        tail.resize(size - start);
        size_t done = 0;
        while (done < tail.size()) {
            const ssize_t got = ::pread(fd, tail.data() + done, tail.size() - done,
                                        static_cast<off_t>(start + done));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            done += static_cast<size_t>(got);
        }
        tail.resize(done);
    }
    ::close(fd);
    return tail;
}

}  // namespace

void log_init(const std::optional<std::filesystem::path>& log_folder) {
    if (!log_folder) {
        return;
    }
    namespace fs = std::filesystem;
    const fs::path current = *log_folder / "kestrova.log";
    // The log records window titles: the folder and the file are the user's alone.
    if (auto made = create_private_folders(*log_folder); !made) {
        log_error("could not open the log file in {}: {}", path_display(*log_folder), made.error());
        return;
    }
    std::error_code error;
    {
        std::error_code size_error;
        const auto size = fs::file_size(current, size_error);
        if (!size_error && size > kLogRotationBytes) {
            fs::rename(current, *log_folder / "kestrova.old.log", error);
        }
    }
    std::FILE* file = nullptr;
    if (!error) {
        // Non-blocking: a FIFO in the file's place fails at once instead of waiting for a
        // reader. Never through a link: lines would be appended to whatever file it names.
        const int fd =
            ::open(current.c_str(),
                   O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0600);
        file = fd < 0 ? nullptr : ::fdopen(fd, "a");
        if (!file) {
            error = std::error_code(errno, std::generic_category());
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    if (!file) {
        log_error("could not open the log file in {}: {}", path_display(*log_folder),
                  io_error_text(error));
        return;
    }
    {
        std::lock_guard lock(g_log_mutex);
        if (g_log_file) {
            std::fclose(g_log_file);
        }
        g_log_file = file;
    }
    log_info("log file: {}", path_display(current));
}

void log_write(std::string_view level, std::string_view message) {
    std::lock_guard lock(g_log_mutex);
    if (!g_log_file) {
        return;
    }
    const std::string line = fmt::format(
        "{} {} {}\n", format_local_time("%Y-%m-%d %H:%M:%S%.3f", std::chrono::system_clock::now()),
        level, one_line(message));
    std::fwrite(line.data(), 1, line.size(), g_log_file);
    std::fflush(g_log_file);
}

void log_info(std::string_view message) {
    echo(stdout, message);
    log_write("INFO", message);
}

void log_error(std::string_view message) {
    echo(stderr, message);
    log_write("ERROR", message);
}

std::string read_log_tail(const std::optional<std::filesystem::path>& log_folder, size_t limit) {
    if (!log_folder) {
        return {};
    }
    uint64_t whole = 0;
    std::string all = read_tail(*log_folder / "kestrova.old.log", limit, whole);
    all += read_tail(*log_folder / "kestrova.log", limit, whole);
    if (whole <= limit) {
        return all;
    }
    std::string window = all.substr(all.size() - std::min(all.size(), limit));
    const auto line_feed = window.find('\n');
    if (line_feed == std::string::npos) {
        return window;
    }
    return window.substr(line_feed + 1);
}

void log_awareness_context(std::optional<double> render_scale) {
    if (render_scale) {
        log_info("X11 DPI awareness: rendering at scale {}", *render_scale);
    } else {
        log_info("X11 DPI awareness: rendering scale unknown");
    }
}

void log_close_for_tests() {
    std::lock_guard lock(g_log_mutex);
    if (g_log_file) {
        std::fclose(g_log_file);
        g_log_file = nullptr;
    }
}

}  // namespace kestrova
