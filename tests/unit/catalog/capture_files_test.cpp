#include "catalog/capture_files.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "catalog/recording_folders.h"

#include "support/temp_dir.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

TEST(CaptureFileNames, OnlyTheProgramsOwnFormsAreCaptures) {
    for (const char* name : {"capture-20250102-030405-006.png", "capture-20250102-030405-006-2.png",
                             "capture-20250102-030405-006-2-3.png"}) {
        EXPECT_TRUE(is_capture_file_name(name)) << name;
    }
    for (const char* name :
         {"capture-20250102-030405-006.PNG", "capture-20250102-030405-06.png",
          "capture-2025010-030405-006.png", "capture-20250102-030405-006-.png",
          "capture-20250102-030405-006--2.png", "capture-20250102-030405-006-x.png",
          "capture-20250102-030405-006.png.txt", "Capture-20250102-030405-006.png", "holiday.png",
          ".png", "video-20250102-030405.mp4"}) {
        EXPECT_FALSE(is_capture_file_name(name)) << name;
    }
}

// What the start-up adopts is the program's as much as what it named itself, where it adopts
// it: a picture of any name in a day folder of its own "captures", a recording of any "video-"
// name in a folder it saved or adopted recordings in. A picture of that name anywhere else, a
// loose recording name in any other folder, and anything that is not itself a regular file
// with one name, is not.
TEST(OwnCaptureFiles, WhatTheStartUpAdoptsIsTheProgramsOwnWhereItAdoptsIt) {
    test::TempDir dir;
    App app;
    app.folders.data = dir / "data";
    const fs::path captures = app.folders.data / "captures";
    const fs::path day = captures / "2025-01-02";
    const fs::path saved_in = dir / "old save folder";
    remember_recording_folder(app, saved_in / "");
    struct Case {
        fs::path path;
        bool own;
    };
    const Case cases[] = {
        {day / "capture-20250102-030405-006.png", true},
        {day / "holiday.png", true},
        {saved_in / "video-20250102-030405.mp4", true},
        {dir / "anywhere" / "video-20250102-030405.mp4", true},  // the program's own name
        {saved_in / "video-clip.mp4", true},
        {dir / "anywhere" / "video-clip.mp4", false},  // a loose name where nothing was saved
        {saved_in / "inner" / "video-clip.mp4", false},
        {captures / "holiday.png", false},                         // not in a day folder
        {day / "deeper" / "holiday.png", false},                   // two levels down
        {captures / ".." / "holiday.png", false},                  // the data folder itself
        {day / "holiday.PNG", false},                              // not adopted either
        {dir / "captures" / "2025-01-02" / "holiday.png", false},  // another "captures"
        {saved_in / "clip.mp4", false},
        {saved_in / "video-clip.MP4", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        test::write_file(c.path, "bytes");
        const auto own = own_capture_file(app, c.path);
        EXPECT_EQ(own.has_value(), c.own) << (own ? "" : own.error());
        EXPECT_EQ(removable_capture_file(app, c.path).has_value(), c.own);
    }
    // Not itself a regular file with one name, or in a day folder that is a link: refused
    // whatever its name. A link and a second name may still be removed (the name goes, never
    // the file behind it); a folder may not.
    fs::create_symlink(day / "holiday.png", day / "linked.png");
    fs::create_directories(day / "folder.png");
    fs::create_hard_link(day / "holiday.png", day / "second-name.png");
    fs::create_directories(dir / "elsewhere");
    test::write_file(dir / "elsewhere" / "private.png", "bytes");
    fs::create_directory_symlink(dir / "elsewhere", captures / "2025-01-03");
    struct Refused {
        fs::path path;
        bool removable;
    };
    for (const Refused& r :
         {Refused{day / "linked.png", true}, Refused{day / "folder.png", false},
          Refused{day / "second-name.png", true}, Refused{day / "holiday.png", true},
          Refused{captures / "2025-01-03" / "private.png", false}}) {
        SCOPED_TRACE(r.path.string());
        EXPECT_FALSE(own_capture_file(app, r.path));
        EXPECT_EQ(removable_capture_file(app, r.path).has_value(), r.removable);
    }
    const auto missing = own_capture_file(app, day / "gone.png");
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, OwnFile::Missing);
}

// The list of recording folders is the program's own file: it keeps each folder once and
// survives a restart; a damaged list admits nothing.
TEST(RecordingFolders, AreRememberedOnceAndADamagedListAdmitsNone) {
    test::TempDir dir;
    App app;
    app.folders.data = dir / "data";
    EXPECT_FALSE(known_recording_folder(app, dir / "videos"));
    remember_recording_folder(app, dir / "videos");
    remember_recording_folder(app, dir / "videos/./");
    remember_recording_folder(app, dir / "more");
    EXPECT_TRUE(known_recording_folder(app, dir / "videos"));
    EXPECT_TRUE(known_recording_folder(app, dir / "more/"));
    EXPECT_FALSE(known_recording_folder(app, dir.path()));
    const nlohmann::json list =
        nlohmann::json::parse(test::read_file(app.folders.data / "recording-folders.json"));
    EXPECT_EQ(list, nlohmann::json::array({(dir / "videos").string(), (dir / "more").string()}));
    test::write_file(app.folders.data / "recording-folders.json", "[\"unterminated");
    EXPECT_FALSE(known_recording_folder(app, dir / "videos"));
}

}  // namespace
}  // namespace kestrova
