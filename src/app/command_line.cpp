/*
 * Turns the arguments into one request and answers it with text and an exit code, or with nothing
 * when the program should start. Parsing only decides and prints nothing; the printing happens in
 * one switch at the end. The help text is put together on each call from the default shortcuts and
 * from folders resolved out of the given environment, so it needs no running program and no stored
 * settings.
 */
#include "app/command_line.h"

#include <cstdio>

#include <fmt/format.h>

#include "platform/folders.h"
#include "platform/xdg/xdg_autostart.h"
#include "save/save.h"
#include "settings/settings.h"

namespace kestrova {
namespace {

// The folders as the program resolves them. Without HOME the program cannot start, but the
// help still names the usual places, under "~".
AppFolders folders_for_help(std::map<std::string, std::string> env) {
    if (auto folders = resolve_app_folders(env)) {
        return *folders;
    }
    env["HOME"] = "~";
    return *resolve_app_folders(env);
}

std::string shortcut_line(const std::optional<std::string>& shortcut, const char* what) {
    // Pads the shortcut to 20 columns so the descriptions line up: "(none)" gets 14 spaces more. A
    // longer shortcut is not cut, it only pushes its description right.
    return fmt::format("  {:<20} {}\n", shortcut.value_or("(none)"), what);
}

std::string file_lines(const std::filesystem::path& path, const char* what) {
    return fmt::format("  {}\n      {}\n", path.string(), what);
}

}  // namespace

ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments) {
    ParsedCommandLine parsed;
    for (const std::string& argument : arguments) {
        if (argument == "--help" || argument == "-h") {
            parsed.request = CommandLineRequest::Help;
        } else if (argument == "--version") {
            // Version replaces only Run, while help replaces either, so "--version --help" and
            // "--help --version" both end as Help.
            if (parsed.request == CommandLineRequest::Run) {
                parsed.request = CommandLineRequest::Version;
            }
        } else {
            // Drops whatever was understood before it: "--help --bad" gives Unknown with "--bad".
            // Later arguments are not read, so the first unknown one is reported.
            return {CommandLineRequest::Unknown, argument};
        }
    }
    return parsed;
}

std::string version_text() {
    // Joined by the compiler, so KESTROVA_VERSION must be a string literal.
    return "Kestrova " KESTROVA_VERSION;
}

std::string usage_text(const std::map<std::string, std::string>& env) {
    const AppFolders folders = folders_for_help(env);
    const HotkeySettings shortcuts = default_hotkey_settings();
    // Default settings on purpose: the line names the usual folder, not the one a user has chosen,
    // and is left out when none resolves.
    const auto save_folder = resolve_save_directory(folders, CaptureSettings{});

    std::string text =
        "Usage: kestrova [--help | --version]\n"
        "\n"
        "Kestrova takes screenshots of an area, a monitor or a window and opens them in its\n"
        "editor, copies them, saves them or shares them through its cloud service. It lives in\n"
        "the tray.\n"
        "\n"
        "Options:\n"
        "  --help, -h           print this help and exit\n"
        "  --version            print the version and exit\n"
        "\n"
        "Shortcuts (the defaults; the Settings view changes them):\n";
    text += shortcut_line(shortcuts.capture_area, "capture an area");
    text += shortcut_line(shortcuts.capture_screen, "capture the primary monitor");
    text += shortcut_line(shortcuts.capture_window, "capture the active window");
    text += shortcut_line(shortcuts.record_video, "record an area of the screen");
    text += "\nFiles:\n";
    text += file_lines(folders.data, "settings, History, captures, thumbnails, sign-in, log");
    text += file_lines(folders.cache, "area previews and pictures handed to the editor");
    text += file_lines(folders.config_home / kAppIdentifier, "the key of the stored sign-in");
    if (save_folder) {
        text += file_lines(*save_folder, "saved pictures, unless Settings choose another folder");
    }
    text += file_lines(folders.config_home / "autostart" / kAutostartEntryName,
                       "the entry that starts Kestrova at login, while that is on");
    text +=
        "\n"
        "Starting Kestrova again while it runs brings its window to the front.\n";
    return text;
}

std::optional<int> answer_command_line(const std::vector<std::string>& arguments,
                                       const std::map<std::string, std::string>& env) {
    const ParsedCommandLine parsed = parse_command_line(arguments);
    switch (parsed.request) {
        case CommandLineRequest::Run:
            return std::nullopt;
        case CommandLineRequest::Version:
            fmt::print("{}\n", version_text());
            return 0;
        case CommandLineRequest::Help:
            fmt::print("{}", usage_text(env));
            return 0;
        case CommandLineRequest::Unknown:
            // The usage follows the complaint on standard error, so standard output stays empty
            // for a script that reads it.
            fmt::print(stderr, "kestrova: unknown argument: {}\n\n{}", parsed.unknown_argument,
                       usage_text(env));
            return kUsageErrorExitCode;
    }
    return std::nullopt;
}

}  // namespace kestrova
