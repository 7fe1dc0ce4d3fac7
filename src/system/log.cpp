#include "system/log.h"

#include <fcntl.h>
#include <unistd.h>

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

void echo(std::FILE* stream, std::string_view message) {
    fmt::print(stream, "[Kestrova] {}\n", message);
    std::fflush(stream);
}

// The log grows during a run without a bound of its own; what lies past this is not read.
constexpr uint64_t kLogReadLimit = uint64_t{256} << 20;

std::string read_whole(const std::filesystem::path& path) {
    auto bytes = read_whole_file(path, kLogReadLimit);
    return bytes ? std::move(*bytes) : std::string();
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
        // Non-blocking: a FIFO in the file's place fails at once instead of waiting for a reader.
        const int fd =
            ::open(current.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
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
        level, message);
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
    std::string all = read_whole(*log_folder / "kestrova.old.log");
    all += read_whole(*log_folder / "kestrova.log");
    if (all.size() <= limit) {
        return all;
    }
    std::string window = all.substr(all.size() - limit);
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
