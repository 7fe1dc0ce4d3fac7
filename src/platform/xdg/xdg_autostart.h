#pragma once
// Start at login as an XDG autostart entry: "$XDG_CONFIG_HOME/autostart/kestrova.desktop".
// Enabled means the entry exists; its content is not read back. Error texts and log lines keep
// the system's own names: "the Run key" is the autostart folder, "the Run value" this entry.

#include <filesystem>
#include <functional>
#include <string>

#include "platform/autostart.h"

namespace kestrova {

inline constexpr const char* kAutostartEntryName = "kestrova.desktop";

using ExecutablePathProvider = std::function<Result<std::filesystem::path, std::string>()>;

// The running program's path, from /proc/self/exe.
Result<std::filesystem::path, std::string> current_executable_path();

// The program file a link such as /proc/self/exe names, when it is there: a file replaced
// while the program runs (by an update) is named "<path> (deleted)", and then the new file at
// <path> is the one to start. Error: why no file there can be started.
Result<std::filesystem::path, std::string> executable_behind_link(
    const std::filesystem::path& link);

// The Exec value that runs `path` with no arguments: the path in double quotes, escaped by
// the desktop-entry rules. Refuses a path that is not UTF-8 or holds a control character.
Result<std::string, std::string> desktop_entry_exec(const std::filesystem::path& path);

class XdgAutostart : public Autostart {
  public:
    XdgAutostart(const std::filesystem::path& config_home, ExecutablePathProvider executable);

    Result<bool, std::string> is_enabled() override;
    Result<void, std::string> set_enabled(bool enabled) override;

    std::filesystem::path entry_path() const;

  private:
    std::filesystem::path folder_;
    ExecutablePathProvider executable_;
};

}  // namespace kestrova
