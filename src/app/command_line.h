#pragma once
// The program's command line. "--help" and "--version" are answered at once, before any display,
// single-instance or shell work, so they neither start the program nor touch a running
// instance; any other argument is a usage error.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {

inline constexpr int kUsageErrorExitCode = 2;

enum class CommandLineRequest { Run, Help, Version, Unknown };

struct ParsedCommandLine {
    CommandLineRequest request = CommandLineRequest::Run;
    std::string unknown_argument;  // the first argument not understood, for Unknown
};

// `arguments` without the program's own name. An unknown argument anywhere wins; else help
// wins over the version.
ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments);

// "Kestrova 0.1.21".
std::string version_text();

// What the program is, its options, the shortcuts' defaults, the folders it keeps its files in
// (resolved from `env` as the program resolves them), and that starting it again brings the
// running instance to the front.
std::string usage_text(const std::map<std::string, std::string>& env);

// Prints the answer to `arguments` (help and version on standard output, a usage error on
// standard error) and gives the exit code; nothing when the program is to start.
std::optional<int> answer_command_line(const std::vector<std::string>& arguments,
                                       const std::map<std::string, std::string>& env);

}  // namespace kestrova
