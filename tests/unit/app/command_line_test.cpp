/*
 * Checks how a list of arguments is sorted into one request, and what the version and usage texts
 * contain. The parser cases sit in one table that a single loop runs through. The usage tests pass
 * the environment in as a map, so their expected folders do not depend on the machine's own HOME
 * or XDG variables.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(CommandLine, TellsHelpVersionAndTheFirstUnknownArgumentApart) {
    struct Case {
        std::vector<std::string> arguments;
        CommandLineRequest request;
        std::string unknown;
    };
    // The table fixes the precedence: help beats version in either order, and an unknown argument
    // beats a version request before it. For "--version", "extra", "--bogus" the answer is
    // "extra", the first unknown one, not the last. Matching is exact, so another case
    // ("--Version") or an attached value ("--help=yes") counts as unknown.
    const Case cases[] = {
        {{}, CommandLineRequest::Run, ""},
        {{"--version"}, CommandLineRequest::Version, ""},
        {{"--help"}, CommandLineRequest::Help, ""},
        {{"-h"}, CommandLineRequest::Help, ""},
        {{"--version", "--help"}, CommandLineRequest::Help, ""},
        {{"--help", "--version"}, CommandLineRequest::Help, ""},
        {{"--bogus"}, CommandLineRequest::Unknown, "--bogus"},
        {{"--version", "extra", "--bogus"}, CommandLineRequest::Unknown, "extra"},
        {{"--help=yes"}, CommandLineRequest::Unknown, "--help=yes"},
        {{"--Version"}, CommandLineRequest::Unknown, "--Version"},
        {{"-v"}, CommandLineRequest::Unknown, "-v"},
        {{""}, CommandLineRequest::Unknown, ""},
        {{"--"}, CommandLineRequest::Unknown, "--"},
    };
    for (const Case& c : cases) {
        // Adds the arguments to a failure message, which would otherwise not tell which row of the
        // table failed.
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const ParsedCommandLine parsed = parse_command_line(c.arguments);
        EXPECT_EQ(parsed.request, c.request);
        EXPECT_EQ(parsed.unknown_argument, c.unknown);
    }
}

TEST(CommandLine, TheVersionNamesTheProductAndItsVersion) {
    EXPECT_EQ(version_text(), "Kestrova " KESTROVA_VERSION);
}

TEST(CommandLine, TheUsageNamesTheShortcutDefaultsAndTheFoldersOfThisEnvironment) {
    // The XDG variables win over HOME: data is expected under /srv/data, not under /home/ada. The
    // pictures folder has no variable here and falls back to HOME.
    const std::string text = usage_text({{"HOME", "/home/ada"},
                                         {"XDG_DATA_HOME", "/srv/data"},
                                         {"XDG_CACHE_HOME", "/srv/cache"},
                                         {"XDG_CONFIG_HOME", "/tmp/no-such-config"}});
    EXPECT_TRUE(text.starts_with("Usage: kestrova [--help | --version]\n")) << text;
    for (const char* expected : {
             "  --help, -h ",
             "  --version ",
             "  PrintScreen          capture an area\n",
             "  Ctrl+PrintScreen     capture the primary monitor\n",
             "  Alt+PrintScreen      capture the active window\n",
             "  Shift+PrintScreen    record an area of the screen\n",
             "  /srv/data/com.kestrova.app\n",
             "  /srv/cache/com.kestrova.app\n",
             "  /tmp/no-such-config/com.kestrova.app\n",
             "  /home/ada/Pictures/Kestrova\n",
             "  /tmp/no-such-config/autostart/kestrova.desktop\n",
             "brings its window to the front",
         }) {
        // Looks for each piece on its own, so the order of the pieces is not checked; the whole
        // text is printed on a failure.
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
}

TEST(CommandLine, WithoutAHomeTheUsageNamesTheUsualPlacesUnderATilde) {
    const std::string text = usage_text({});
    for (const char* expected : {
             "  ~/.local/share/com.kestrova.app\n",
             "  ~/.cache/com.kestrova.app\n",
             "  ~/Pictures/Kestrova\n",
             "  ~/.config/autostart/kestrova.desktop\n",
         }) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
}

}  // namespace
}  // namespace kestrova
