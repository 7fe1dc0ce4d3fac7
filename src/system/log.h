#pragma once
// The program's one log file ("kestrova.log", rotated to "kestrova.old.log" past 2 MiB at
// start) and its console echo "[Kestrova] {}".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace kestrova {

inline constexpr uint64_t kLogRotationBytes = 2'097'152;
inline constexpr size_t kFeedbackLogTailBytes = 1'572'864;

// Opens the log in `log_folder` (absent: console only). Never fails outward.
void log_init(const std::optional<std::filesystem::path>& log_folder);

// Appends "{time} {level} {message}\n" to the open file; nothing when no file is open.
void log_write(std::string_view level, std::string_view message);

void log_info(std::string_view message);
void log_error(std::string_view message);

template <typename... Args>
void log_info(fmt::format_string<Args...> format, Args&&... args) {
    log_info(std::string_view(fmt::format(format, std::forward<Args>(args)...)));
}

template <typename... Args>
void log_error(fmt::format_string<Args...> format, Args&&... args) {
    log_error(std::string_view(fmt::format(format, std::forward<Args>(args)...)));
}

// The last `limit` bytes of the previous and current file together, cut after the first
// line feed of that window. Unreadable files count as empty.
std::string read_log_tail(const std::optional<std::filesystem::path>& log_folder, size_t limit);

// Writes the start-up line about the scale the process renders at (absent: not known). The line
// keeps the system's wording, "X11 DPI awareness", for the main window's scale factor (GDK's
// scale on X11, which has no awareness mode to set).
void log_awareness_context(std::optional<double> render_scale);

// Closes the file (tests open logs in several temp folders one after another).
void log_close_for_tests();

}  // namespace kestrova
