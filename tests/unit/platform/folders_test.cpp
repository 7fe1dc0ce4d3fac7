/*
 * Resolves the app folders from an environment map that holds nothing but HOME, set to a temporary
 * folder, so the result follows from the files the test puts there.
 */
#include "platform/folders.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

TEST(AppFolders, PicturesComeFromTheUserDirsFileOrDefaultToHomePictures) {
    test::TempDir home;
    const std::map<std::string, std::string> env{{"HOME", home.path().string()}};
    fs::create_directories(home / ".config");
    const fs::path user_dirs = home / ".config/user-dirs.dirs";

    test::write_file(user_dirs,
                     "# written by xdg-user-dirs-update\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
    EXPECT_EQ(resolve_app_folders(env)->pictures, home / "Bilder");
    EXPECT_EQ(resolve_app_folders(env)->data, home / ".local/share/com.kestrova.app");

    // Something that is not a file in its place is passed over, never waited on.
    fs::remove(user_dirs);
    // Opening a FIFO for reading blocks until a writer comes, so a resolver that simply opened the
    // path would hang.
    ASSERT_EQ(::mkfifo(user_dirs.c_str(), 0600), 0);
    EXPECT_EQ(resolve_app_folders(env)->pictures, home / "Pictures");
}

}  // namespace
}  // namespace kestrova
