// The real program started over a damaged settings file or catalog: it starts all the same, its
// shortcuts capture, the log names the file, and what was there is still on disk (kept aside,
// when it could be read). And a fresh start: the program's own folders and files are private,
// and what an earlier run left half-written is gone.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "../services/child_process.h"
#include "catalog/records.h"
#include "png/png.h"
#include "program_on_screen.h"
#include "support/damaged_files.h"
#include "system/private_files.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::wait_until;

// What stands in the file's place: bytes, or one of the things no reader can read.
struct Damage {
    std::string name;
    std::optional<std::string> bytes;
    std::optional<test::Unreadable> unreadable;
};

std::vector<Damage> damages(const std::string& good) {
    std::vector<Damage> all = {
        {"invalid UTF-8 alone", std::string("\x22\xFF\x22"), std::nullopt},
        {"truncated", good.substr(0, good.size() / 2), std::nullopt},
        {"empty", std::string(), std::nullopt},
    };
    for (const auto& c : test::kUnreadableCases) {
        if (test::can_make(c.kind)) {
            all.push_back({std::string(c.name), std::nullopt, c.kind});
        }
    }
    return all;
}

std::vector<fs::path> kept_aside(const fs::path& file) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        if (entry.path().filename().string().starts_with(file.filename().string() +
                                                         ".unreadable-")) {
            found.push_back(entry.path());
        }
    }
    return found;
}

class DamagedFilesProgram : public test::ProgramOnScreen {
  protected:
    void damage(const fs::path& file, const Damage& damage, uint64_t limit) const {
        fs::create_directories(file.parent_path());
        if (damage.bytes) {
            test::write_file(file, *damage.bytes);
        } else {
            test::make_unreadable(file, *damage.unreadable, limit);
        }
    }

    // Starts the program and waits for the end of its start-up and of the catalog's.
    bool started(test::ChildProcess& running) const {
        return running.started() && wait_for_log("Showing and focusing main window") &&
               wait_until([&] {
                   return logged("captures indexed") || logged("[catalog] reconcile failed");
               });
    }

    void quit(test::ChildProcess& running) const {
        running.send_signal(SIGTERM);
        EXPECT_TRUE(running.wait().has_value());
        EXPECT_FALSE(logged("a main-thread task failed")) << log_text();
    }
};

TEST_F(DamagedFilesProgram, DamagedSettingsGiveTheDefaultsAndStayOnDisk) {
    const fs::path file = program.data_folder() / "settings.json";
    for (const Damage& d : damages(test::kSaveLocallySettings)) {
        SCOPED_TRACE(d.name);
        fs::remove_all(program.data_folder());
        damage(file, d, kStateFileLimit);
        const std::string before = test::what_is_at(file);

        test::ChildProcess running(command());
        ASSERT_TRUE(started(running)) << log_text();
        EXPECT_TRUE(logged("ERROR [settings] " + file.string() + " is unreadable (")) << log_text();
        // The defaults open a capture in the editor: the screen shortcut works.
        ASSERT_TRUE(xdotool("key ctrl+Print"));
        EXPECT_TRUE(wait_for_log("[screen-capture] capture-completed emitted")) << log_text();
        quit(running);
        EXPECT_EQ(test::what_is_at(file), before);
        if (d.bytes) {
            EXPECT_EQ(test::read_file(file), *d.bytes);
        }
    }
}

TEST_F(DamagedFilesProgram, ADamagedCatalogIsNeverOverwrittenAndCapturesGoOn) {
    const fs::path file = program.data_folder() / "captures.json";
    const std::string good = serialize_catalog({CaptureRecord{.id = "a", .file_path = "/gone"}});
    for (const Damage& d : damages(good)) {
        SCOPED_TRACE(d.name);
        fs::remove_all(program.data_folder());
        fs::remove_all(program.pictures_folder());
        write_settings(test::kSaveLocallySettings);
        damage(file, d, kCatalogFileLimit);
        const std::string before = test::what_is_at(file);

        test::ChildProcess running(command());
        ASSERT_TRUE(started(running)) << log_text();
        EXPECT_TRUE(logged(file.string())) << log_text();
        ASSERT_TRUE(xdotool("key ctrl+Print"));
        ASSERT_TRUE(wait_for_log("[screen-capture] saved locally: ")) << log_text();
        quit(running);
        EXPECT_EQ(files_in(program.pictures_folder()).size(), 1u);
        if (d.bytes) {
            // Kept aside, and the new capture is in a catalog that reads.
            const auto aside = kept_aside(file);
            ASSERT_EQ(aside.size(), 1u) << log_text();
            EXPECT_EQ(test::read_file(aside[0]), *d.bytes);
            const auto records = parse_catalog(test::read_file(file));
            ASSERT_TRUE(records) << records.error();
            ASSERT_EQ(records->size(), 1u);
            EXPECT_EQ(records->front().source, CaptureSource::Screen);
        } else {
            EXPECT_EQ(test::what_is_at(file), before);
            EXPECT_TRUE(logged("[screen-capture] could not index")) << log_text();
        }
    }
}

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST_F(DamagedFilesProgram, AFreshStartKeepsItsOwnFilesPrivateAndClearsHalfWrittenOnes) {
    const std::string leftover = ".kestrova-1-0123abcd.tmp";
    const fs::path day = program.data_folder() / "captures/2025-01-02";
    for (const fs::path& folder : {program.data_folder(), day, program.pictures_folder()}) {
        fs::create_directories(folder);
        test::write_file(folder / leftover, "half a picture");
    }
    fs::permissions(program.data_folder(), fs::perms::owner_all);
    fs::permissions(program.data_folder() / "captures", fs::perms::owner_all);
    fs::permissions(day, fs::perms::owner_all);
    // The editor's action with a kept copy: a picture, a thumbnail and a catalog of its own.
    write_settings(R"({"afterCaptureAction": "open-editor", "selectionConfirmationMode":
                       "immediate", "locale": "en", "keepLocal": true})");
    const mode_t umask_now = ::umask(022);
    ::umask(umask_now);

    test::ChildProcess running(command());
    ASSERT_TRUE(started(running)) << log_text();
    ASSERT_TRUE(xdotool("key ctrl+Print"));
    ASSERT_TRUE(wait_for_log("[screen-capture] capture-completed emitted")) << log_text();
    quit(running);

    for (const fs::path& folder : {program.data_folder(), day, program.pictures_folder()}) {
        EXPECT_FALSE(fs::exists(folder / leftover)) << folder;
    }
    const fs::path cache = program.home / "cache" / "com.kestrova.app";
    for (const fs::path& folder : {program.data_folder(), cache, program.data_folder() / "logs",
                                   program.data_folder() / "thumbnails"}) {
        EXPECT_EQ(mode_of(folder), 0700u) << folder;
    }
    std::vector<fs::path> files{program.log_file(), program.data_folder() / "captures.json"};
    const auto records = parse_catalog(test::read_file(program.data_folder() / "captures.json"));
    ASSERT_TRUE(records && records->size() == 1) << log_text();
    files.push_back(records->front().file_path);
    ASSERT_TRUE(records->front().thumbnail_path);
    files.push_back(*records->front().thumbnail_path);
    EXPECT_EQ(mode_of(fs::path(records->front().file_path).parent_path()), 0700u);
    for (const fs::path& file : files) {
        EXPECT_EQ(mode_of(file), 0600u) << file;
    }

    // A picture saved into the user's own folder follows the user's umask.
    write_settings(test::kSaveLocallySettings);
    fs::remove(program.log_file());
    test::ChildProcess again(command());
    ASSERT_TRUE(started(again)) << log_text();
    ASSERT_TRUE(xdotool("key ctrl+Print"));
    ASSERT_TRUE(wait_for_log("[screen-capture] saved locally: ")) << log_text();
    quit(again);
    const auto saved = files_in(program.pictures_folder());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(mode_of(saved[0]), 0666u & ~umask_now);
}

// Start-up trouble that one entry makes is never fatal: a file where the tray's icon folder
// belongs, and a broken and a looping link among the captures' day folders, leave a program
// that starts, captures and indexes its captures.
TEST_F(DamagedFilesProgram, AFileAtTheTrayFolderAndBadLinksInCapturesStopNothing) {
    const fs::path cache = program.home / "cache" / "com.kestrova.app";
    fs::create_directories(cache);
    test::write_file(cache / "tray", "a file where the folder should be");
    const fs::path captures = program.data_folder() / "captures";
    fs::create_directories(captures);
    fs::create_symlink("nowhere", captures / "broken");
    fs::create_symlink("loop", captures / "loop");
    write_settings(test::kSaveLocallySettings);

    test::ChildProcess running(command());
    ASSERT_TRUE(started(running)) << log_text();
    EXPECT_TRUE(wait_for_log("captures indexed")) << log_text();
    EXPECT_TRUE(logged("[tray] could not create the tray icon folder: ")) << log_text();
    EXPECT_TRUE(logged("ERROR [catalog] skipped " + (captures / "loop").string())) << log_text();
    ASSERT_TRUE(xdotool("key ctrl+Print"));
    ASSERT_TRUE(wait_for_log("[screen-capture] saved locally: ")) << log_text();
    quit(running);
    EXPECT_FALSE(logged("reconcile failed")) << log_text();
}

// Nothing the program writes goes through a link: a link at "captures.json" and one at the
// name of the thumbnail of a picture the start-up adopts are replaced by the program's own
// files, and the files they named keep their bytes; a linked day folder adopts nothing.
TEST_F(DamagedFilesProgram, LinksAtItsFileNamesNeverHaveTheirTargetsWritten) {
    const fs::path outside = program.home / "documents";
    fs::create_directories(outside);
    const std::string notes = "the user's own notes";
    const std::string catalog = "[]";
    test::write_file(outside / "notes.txt", notes);
    test::write_file(outside / "catalog.json", catalog);
    const fs::path data = program.data_folder();
    const fs::path day = data / "captures" / "2025-01-02";
    fs::create_directories(day);
    fs::create_directories(data / "thumbnails");
    const CapturedFrame frame{std::vector<uint8_t>(8 * 8 * 4, 0xff), 8, 8};
    const auto png = encode_png(frame, CompressionChoice::Default);
    ASSERT_TRUE(png.has_value());
    test::write_file(day / "capture-20250102-030405-006.png",
                     std::string(png->begin(), png->end()));
    fs::create_symlink(outside / "notes.txt",
                       data / "thumbnails" / "capture-20250102-030405-006.png");
    fs::create_symlink(outside / "catalog.json", data / "captures.json");
    fs::create_directories(outside / "holiday");
    test::write_file(outside / "holiday" / "capture-20250103-030405-006.png",
                     std::string(png->begin(), png->end()));
    fs::create_directory_symlink(outside / "holiday", data / "captures" / "2025-01-03");
    write_settings(test::kSaveLocallySettings);

    test::ChildProcess running(command());
    ASSERT_TRUE(started(running)) << log_text();
    ASSERT_TRUE(wait_for_log("[catalog] 1 captures indexed")) << log_text();
    quit(running);
    EXPECT_EQ(test::read_file(outside / "notes.txt"), notes);
    EXPECT_EQ(test::read_file(outside / "catalog.json"), catalog);
    EXPECT_FALSE(fs::is_symlink(data / "captures.json"));
    EXPECT_FALSE(fs::is_symlink(data / "thumbnails" / "capture-20250102-030405-006.png"));
    const auto records = parse_catalog(test::read_file(data / "captures.json"));
    ASSERT_TRUE(records.has_value()) << records.error();
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ(records->front().id, "capture-20250102-030405-006");
    EXPECT_TRUE(logged("ERROR [catalog] skipped " + (data / "captures" / "2025-01-03").string() +
                       ": it is a symbolic link"))
        << log_text();
}

}  // namespace
}  // namespace kestrova
