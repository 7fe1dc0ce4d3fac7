/*
 * Checks on a real file system how files are read under a size limit, written whole or not at all,
 * and cleaned up after a process that died while writing. Writing goes through a temporary file in
 * the target's folder, which is then put at its final name, either replacing what is there or
 * refusing to. Most tests therefore compare both the contents and the complete list of names left
 * in the folder. The last test covers folders that only their owner may enter.
 */
#include "system/private_files.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "errors/app_error.h"
#include "support/damaged_files.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// Uses lstat, so a link would give its own mode and not that of its target. The mask keeps the
// permission bits together with the set-id and sticky bits. If lstat fails, the test is marked as
// failed and the zeroed struct gives 0.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// A set makes the comparison independent of the order in which the directory is listed. Hidden
// names are included, so a forgotten temporary file shows up too.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

TEST(FileReading, OnlyRegularFilesWithinTheLimit) {
    TempDir dir;
    write_file(dir / "small", "12345");
    // The limit is inclusive: five bytes pass a limit of 5 and are refused with a limit of 4.
    EXPECT_EQ(*read_whole_file(dir / "small", 5), "12345");
    EXPECT_EQ(read_whole_file(dir / "small", 4).error(), std::errc::file_too_large);
    EXPECT_EQ(read_whole_file(dir / "missing", 5).error(), std::errc::no_such_file_or_directory);
    // Reading follows a link to a regular file, whereas writing, tested further down, replaces the
    // link.
    fs::create_symlink(dir / "small", dir / "link");
    EXPECT_EQ(*read_whole_file(dir / "link", 5), "12345");
    for (const auto& c : test::kUnreadableCases) {
        // Some kinds cannot be made in every environment, so those are skipped instead of failing.
        if (!test::can_make(c.kind)) {
            continue;
        }
        SCOPED_TRACE(c.name);
        // The number of the kind gives each case a path of its own, so nothing has to be removed
        // between cases.
        const fs::path path = dir / ("case-" + std::to_string(static_cast<int>(c.kind)));
        test::make_unreadable(path, c.kind, 1024);
        const auto read = read_whole_file(path, 1024);  // a FIFO must not block here
        ASSERT_FALSE(read);
        EXPECT_NE(io_error_text(read.error()).find(c.reason), std::string::npos)
            << io_error_text(read.error());
    }
}

TEST(FileWriting, ReplacesWholeWithTheCallersModeAndLeavesNothingElse) {
    TempDir dir;
    const fs::path file = dir / "state.json";
    // Calls that pass WriteOptions return a result and are the ones under test. The two-argument
    // helper only lays out files.
    ASSERT_TRUE(write_file(file, "first", WriteOptions{}));
    ASSERT_TRUE(write_file(file, "second", WriteOptions{}));
    EXPECT_EQ(read_file(file), "second");
    EXPECT_EQ(mode_of(file), 0600u);
    // The requested mode is still subject to the umask: 0666 without the bits of 022 is 0644. The
    // umask belongs to the whole process, so it is fixed for this one write and then put back.
    const mode_t previous = ::umask(022);
    ASSERT_TRUE(write_file(dir / "picture.png", "png", WriteOptions{.mode = 0666}));
    ::umask(previous);
    EXPECT_EQ(mode_of(dir / "picture.png"), 0644u);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"state.json", "picture.png"}));
}

// A link at the name is replaced by the new file; the file it named keeps its bytes.
TEST(FileWriting, ALinkIsReplacedNotWrittenThroughAndWhatIsNotAFileIsRefused) {
    TempDir dir;
    fs::create_directories(dir / "real");
    write_file(dir / "real/target", "old");
    // A relative target is resolved from the folder that holds the link, so this names the file
    // made just above.
    fs::create_symlink("real/target", dir / "link");
    fs::create_symlink("real/missing", dir / "dangling");
    ASSERT_TRUE(write_file(dir / "link", "new", WriteOptions{}));
    ASSERT_TRUE(write_file(dir / "dangling", "made", WriteOptions{}));
    EXPECT_FALSE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(read_file(dir / "link"), "new");
    EXPECT_EQ(read_file(dir / "dangling"), "made");
    EXPECT_EQ(read_file(dir / "real/target"), "old");
    // No "missing" may appear here: writing to the dangling link must not create the file it
    // points to.
    EXPECT_EQ(names_in(dir / "real"), std::set<std::string>{"target"});

    fs::create_directories(dir / "folder");
    EXPECT_EQ(write_file(dir / "folder", "x", WriteOptions{}).error(), std::errc::is_a_directory);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(write_file(dir / "fifo", "x", WriteOptions{}).error(), not_a_regular_file_error());
    // The refused writes must leave no temporary file behind either.
    EXPECT_EQ(names_in(dir.path()),
              (std::set<std::string>{"real", "link", "dangling", "folder", "fifo"}));
}

TEST(FileWriting, CreateNewNeverReplacesAndOneStagedFileTriesNameAfterName) {
    TempDir dir;
    write_file(dir / "taken.png", "old");
    const WriteOptions create_new{.mode = 0644, .placement = Placement::CreateNew};
    EXPECT_EQ(write_file(dir / "taken.png", "new", create_new).error(), std::errc::file_exists);
    EXPECT_EQ(read_file(dir / "taken.png"), "old");

    // The picture is written once, and only the placing is repeated. A refusal with file_exists
    // keeps the staged file usable, so a caller can try further names without writing the bytes
    // again.
    auto staged = StagedFile::create(dir.path(), "picture", create_new);
    ASSERT_TRUE(staged);
    EXPECT_EQ(staged->place(dir / "taken.png").error(), std::errc::file_exists);
    ASSERT_TRUE(staged->place(dir / "free.png"));
    EXPECT_EQ(read_file(dir / "free.png"), "picture");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"taken.png", "free.png"}));

    // A staged file that is never placed leaves nothing.
    { auto dropped = StagedFile::create(dir.path(), "unused", create_new); }
    EXPECT_EQ(names_in(dir.path()).size(), 2u);
}

// A child writes a picture again and again and is killed at a random moment of its write:
// the final name holds nothing or all of it, never a part.
TEST(FileWriting, AKillAtAnyMomentLeavesNoFileOrAWholeOne) {
    TempDir dir;
    // Four mebibytes take long enough to write that a kill can land in the middle. The random
    // bytes let a truncated or zero-filled file be told from a whole one, and the fixed seed makes
    // them the same on each run.
    std::string picture(4 << 20, '\0');
    std::mt19937 random(7);
    for (char& c : picture) {
        c = static_cast<char>(random());
    }
    for (const Placement placement : {Placement::Replace, Placement::CreateNew}) {
        for (int round = 0; round < 12; ++round) {
            const fs::path folder = dir / ("round-" + std::to_string(round));
            fs::create_directories(folder);
            const fs::path file = folder / "capture.png";
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            // The child never leaves this loop, so it cannot return into the test framework and
            // run the remaining tests a second time. Only the kill ends it.
            if (child == 0) {
                for (int i = 0;; ++i) {
                    // Replace can write the same name over and over. CreateNew refuses a name that
                    // exists, so it needs a new one for each picture.
                    const fs::path target =
                        placement == Placement::Replace
                            ? file
                            : folder / ("capture-" + std::to_string(i) + ".png");
                    (void)write_file(target, picture,
                                     WriteOptions{.mode = 0644, .placement = placement});
                }
            }
            // A wait of 0 to 60 ms spreads the kills over different stages of a write.
            std::this_thread::sleep_for(
                std::chrono::microseconds(std::uniform_int_distribution(0, 60000)(random)));
            ::kill(child, SIGKILL);
            // Waiting for the child both reaps it and makes sure that it has stopped changing the
            // folder before the folder is read.
            int status = 0;
            ::waitpid(child, &status, 0);
            for (const auto& entry : fs::directory_iterator(folder)) {
                const std::string name = entry.path().filename().string();
                if (temporary_file_owner(name)) {
                    continue;  // the one being written when the kill came
                }
                // The size is compared first because it gives a short message. The contents are
                // compared inside EXPECT_TRUE, so a failure does not print megabytes of binary
                // data.
                EXPECT_EQ(fs::file_size(entry.path()), picture.size()) << name;
                EXPECT_TRUE(read_file(entry.path()) == picture) << name;
            }
            // The child had a process number of its own, so to this process its temporary file
            // belongs to somebody else and may be removed.
            remove_leftover_temporary_files(folder);
            for (const auto& entry : fs::directory_iterator(folder)) {
                EXPECT_FALSE(temporary_file_owner(entry.path().filename().string()));
            }
        }
    }
}

TEST(LeftoverFiles, OnlyOtherProcessesTemporaryFilesAreRemoved) {
    const std::string own = ".kestrova-" + std::to_string(::getpid()) + "-0123abcd.tmp";
    struct Case {
        std::string name;
        bool removed;
    };
    // A name qualifies only with the leading dot, a decimal process number, eight lower-case hex
    // digits and the .tmp ending. Each refused name breaks one of these rules, for example by
    // having seven digits or capital letters. The process number 1 is normally in use, so only
    // this process's own number protects a file.
    const Case cases[] = {
        {".kestrova-1-0123abcd.tmp", true},
        {".kestrova-99999999-ffffffff.tmp", true},
        {own, false},  // this process may be writing it right now
        {".kestrova-1-0123abc.tmp", false},
        {".kestrova-1-0123ABCD.tmp", false},
        {".kestrova--0123abcd.tmp", false},
        {".kestrova-x-0123abcd.tmp", false},
        {"kestrova-1-0123abcd.tmp", false},
        {".kestrova-1-0123abcd.png", false},
        {"captures.json.Ab12Cd", false},
        {"capture-20250101-101010-123.png", false},
    };
    TempDir dir;
    for (const Case& c : cases) {
        write_file(dir / c.name, "x");
    }
    fs::create_directories(dir / ".kestrova-2-0123abcd.tmp");                 // a folder
    fs::create_symlink(dir / "elsewhere", dir / ".kestrova-3-0123abcd.tmp");  // a link
    // Of everything laid out, only the first two cases count. The folder and the link have
    // matching names but are not regular files, so they stay.
    EXPECT_EQ(remove_leftover_temporary_files(dir.path()), 2u);
    const auto left = names_in(dir.path());
    for (const Case& c : cases) {
        EXPECT_EQ(!left.contains(c.name), c.removed) << c.name;
    }
    EXPECT_TRUE(left.contains(".kestrova-2-0123abcd.tmp"));
    EXPECT_TRUE(left.contains(".kestrova-3-0123abcd.tmp"));
    EXPECT_EQ(remove_leftover_temporary_files(dir / "missing"), 0u);
}

TEST(PrivateFolders, NewFoldersAreMadePrivateAndOldOnesKeepTheirMode) {
    TempDir dir;
    // The mode is set explicitly afterwards, so the umask of the test run has no influence on what
    // is compared.
    fs::create_directories(dir / "old");
    ::chmod((dir / "old").c_str(), 0755);
    ASSERT_TRUE(create_private_folders(dir / "old/new/newer"));
    EXPECT_EQ(mode_of(dir / "old"), 0755u);
    EXPECT_EQ(mode_of(dir / "old/new"), 0700u);
    EXPECT_EQ(mode_of(dir / "old/new/newer"), 0700u);
    write_file(dir / "file", "x");
    // A regular file cannot hold a folder, and this must come back as an error.
    EXPECT_FALSE(create_private_folders(dir / "file/below"));
}

}  // namespace
}  // namespace kestrova
