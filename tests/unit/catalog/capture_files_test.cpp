#include "catalog/capture_files.h"

#include <gtest/gtest.h>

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

// What the start-up adopts is the program's as much as what it named itself: a picture of any
// name in a day folder of its own "captures", a recording of any "video-" name. A picture of
// that name anywhere else, and anything that is not itself a regular file, is not.
TEST(OwnCaptureFiles, WhatTheStartUpAdoptsIsTheProgramsOwn) {
    test::TempDir dir;
    App app;
    app.folders.data = dir / "data";
    const fs::path captures = app.folders.data / "captures";
    const fs::path day = captures / "2025-01-02";
    struct Case {
        fs::path path;
        bool own;
    };
    const Case cases[] = {
        {day / "capture-20250102-030405-006.png", true},
        {day / "holiday.png", true},
        {dir / "old save folder" / "video-20250102-030405.mp4", true},
        {dir / "old save folder" / "video-clip.mp4", true},
        {captures / "holiday.png", false},                         // not in a day folder
        {day / "deeper" / "holiday.png", false},                   // two levels down
        {captures / ".." / "holiday.png", false},                  // the data folder itself
        {day / "holiday.PNG", false},                              // not adopted either
        {dir / "captures" / "2025-01-02" / "holiday.png", false},  // another "captures"
        {dir / "old save folder" / "clip.mp4", false},
        {dir / "old save folder" / "video-clip.MP4", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        test::write_file(c.path, "bytes");
        const auto own = own_capture_file(app, c.path);
        EXPECT_EQ(own.has_value(), c.own) << (own ? "" : own.error());
    }
    // Not itself a regular file: refused whatever its name or folder.
    fs::create_symlink(day / "holiday.png", day / "linked.png");
    fs::create_directories(day / "folder.png");
    for (const char* name : {"linked.png", "folder.png"}) {
        EXPECT_FALSE(own_capture_file(app, day / name)) << name;
    }
    const auto missing = own_capture_file(app, day / "gone.png");
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, OwnFile::Missing);
}

}  // namespace
}  // namespace kestrova
