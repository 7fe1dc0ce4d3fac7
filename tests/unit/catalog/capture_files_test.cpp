#include "catalog/capture_files.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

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

}  // namespace
}  // namespace kestrova
