/*
 * Exercises autostart through a desktop entry. The fixture's tests drive set_autostart and
 * is_autostart_enabled against a temporary config folder; the others cover how a path is quoted
 * for the Exec line and how the running program's path is found. XdgAutostart gets the executable
 * path from a callable, so a test can hand it a path or an error. Outcomes are read from the entry
 * on disk, the returned error text and the log file.
 */
#include "platform/xdg/xdg_autostart.h"

#include <gtest/gtest.h>

#include <optional>

#include "autostart/autostart.h"
#include "support/temp_dir.h"
#include "system/log.h"

namespace kestrova {
namespace {

using test::read_file;
using test::TempDir;

class XdgAutostartEntry : public ::testing::Test {
  protected:
    // Both folders are members, so they exist before this body runs, and the destructor body
    // closes the log before its folder is destroyed.
    XdgAutostartEntry() { log_init(logs.path()); }
    ~XdgAutostartEntry() override { log_close_for_tests(); }

    // The lambda holds its own copy of the path, because it can be called after this function has
    // returned, when a reference to the parameter would dangle.
    XdgAutostart autostart_for(std::filesystem::path executable) {
        return XdgAutostart(config.path(), [executable] {
            return Result<std::filesystem::path, std::string>(executable);
        });
    }
    // Looks for a part of the file's text, so whatever the logger writes around the message does
    // not matter.
    bool logged(const std::string& line) {
        return read_file(logs / "kestrova.log").find(line) != std::string::npos;
    }

    TempDir config;
    TempDir logs;
};

TEST_F(XdgAutostartEntry, EnableWritesOneQuotedExecLineAndDisableRemovesIt) {
    auto autostart = autostart_for("/opt/My Apps/kestrova");
    // The result holds a bool or an error; the dereference compares the bool itself, not whether
    // the call succeeded.
    EXPECT_EQ(*is_autostart_enabled(autostart), false);
    ASSERT_TRUE(set_autostart(autostart, true));
    EXPECT_TRUE(logged("INFO [autostart] enabled"));
    EXPECT_EQ(*is_autostart_enabled(autostart), true);
    EXPECT_EQ(read_file(config / "autostart/kestrova.desktop"),
              "[Desktop Entry]\nType=Application\nName=Kestrova\nIcon=com.kestrova.app\n"
              "Exec=\"/opt/My Apps/kestrova\"\nTerminal=false\n");

    ASSERT_TRUE(set_autostart(autostart, false));
    EXPECT_TRUE(logged("INFO [autostart] disabled"));
    EXPECT_EQ(*is_autostart_enabled(autostart), false);
    // Disabling again, with no entry left, still succeeds.
    EXPECT_TRUE(set_autostart(autostart, false));
}

TEST(DesktopEntryExec, EscapesQuotesDollarsBackslashesAndPercent) {
    struct Case {
        const char* path;
        const char* exec;
    };
    // Two layers of escaping add up. Quoting for Exec puts a backslash before a quote, dollar,
    // backtick or backslash, and the entry's string format then doubles each backslash. One
    // backslash in the path thus becomes two and then four. A percent sign is doubled because a
    // single one starts a field code.
    const Case cases[] = {
        {"/usr/bin/kestrova", R"("/usr/bin/kestrova")"},
        {"/home/a b/\"q\"/k", R"("/home/a b/\\"q\\"/k")"},
        {"/home/$USER/`x`/k", R"("/home/\\$USER/\\`x\\`/k")"},
        {"/home/back\\slash/k", R"("/home/back\\\\slash/k")"},
        {"/home/100%/k", R"("/home/100%%/k")"},
        {"/домашня/k", R"("/домашня/k")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(*desktop_entry_exec(c.path), c.exec);
    }
    // A raw line break would end the Exec line and start another key, and the byte 0xFF cannot
    // occur in UTF-8.
    EXPECT_FALSE(desktop_entry_exec("/tmp/a\nExec=evil"));
    EXPECT_FALSE(desktop_entry_exec("/tmp/\xff"));
}

// The entry names a program file that is there: a replaced one (an update) by its new file,
// a removed one not at all.
TEST(RunningExecutable, IsNamedOnlyByAPathThatCanBeStarted) {
    TempDir dir;
    const std::filesystem::path program = dir / "kestrova";
    test::write_file(program, "#!/bin/sh\n");
    std::filesystem::permissions(program, std::filesystem::perms(0755));
    test::write_file(dir / "notes.txt", "not a program");
    struct Case {
        const char* name;
        std::filesystem::path target;
        std::optional<std::filesystem::path> expected;
    };
    // Linux adds " (deleted)" to the target of /proc/self/exe once the running file is unlinked,
    // and these links imitate that. With the suffix taken off, the replaced program is found again
    // under its old path, while "gone" leads nowhere.
    const Case cases[] = {
        {"running", program, program},
        {"replaced by an update", program.string() + " (deleted)", program},
        {"removed", (dir / "gone").string() + " (deleted)", std::nullopt},
        {"not executable", dir / "notes.txt", std::nullopt},
        {"a folder", dir.path(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto link = dir / "exe";
        // Takes away the link itself, not its target, since create_symlink fails on an existing
        // name. In the first round there is nothing to remove, which is no error.
        std::filesystem::remove(link);
        std::filesystem::create_symlink(c.target, link);
        const auto found = executable_behind_link(link);
        if (c.expected) {
            ASSERT_TRUE(found) << found.error();
            EXPECT_EQ(*found, *c.expected);
        } else {
            ASSERT_FALSE(found);
            EXPECT_EQ(found.error(), "the program file " + c.target.string() +
                                         " is no longer there; start Kestrova again from where "
                                         "it is installed");
        }
    }
    EXPECT_TRUE(current_executable_path());
}

TEST_F(XdgAutostartEntry, FailuresNameTheStepAndTheErrorNumber) {
    auto bad_path = autostart_for("/tmp/line\nbreak");
    const auto refused = set_autostart(bad_path, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "could not resolve the executable path: the path holds a control character");
    EXPECT_FALSE(logged("[autostart] enabled"));

    XdgAutostart no_executable(config.path(), [] {
        return Result<std::filesystem::path, std::string>(unexpected(std::string("gone")));
    });
    EXPECT_EQ(set_autostart(no_executable, true).error(),
              "could not resolve the executable path: gone");

    // A file where the autostart folder belongs: every operation names ENOTDIR.
    auto autostart = autostart_for("/usr/bin/kestrova");
    std::filesystem::remove_all(config / "autostart");
    test::write_file(config / "autostart", "not a folder");
    EXPECT_EQ(is_autostart_enabled(autostart).error(), "could not open the Run key: error 20");
    EXPECT_EQ(set_autostart(autostart, true).error(), "could not open the Run key: error 20");
    EXPECT_EQ(set_autostart(autostart, false).error(), "could not remove the Run value: error 20");

    // A folder where the entry belongs: the write fails with EISDIR and leaves no temp file.
    std::filesystem::remove(config / "autostart");
    std::filesystem::create_directories(config / "autostart/kestrova.desktop/inner");
    EXPECT_EQ(set_autostart(autostart, true).error(), "could not write the Run value: error 21");
    // The one item counted is the kestrova.desktop folder; the iterator does not descend to
    // "inner". A temp file left beside it would make two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(config / "autostart"),
                            std::filesystem::directory_iterator()),
              1);
}

}  // namespace
}  // namespace kestrova
