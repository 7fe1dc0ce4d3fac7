/*
 * Tests saving a captured frame as a PNG: choosing the folder, creating it, finding a free name,
 * encoding, writing and reporting failures. The SaveFolder fixture gives each test its own folder
 * tree and settings that point into it, which a test adjusts before calling resolve_save_directory
 * or write_capture_file. Checks look at the disk as well as the returned value, because a refused
 * save must also leave the right files, or none, behind.
 */
#include "save/save.h"

#include <signal.h>
#include <sys/resource.h>

#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/fake_screen_images.h"
#include "support/temp_dir.h"
#include "system/log.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Builds the same pixels on each call, which lets a test compare a decoded file with a fresh
// frame.
CapturedFrame small_frame() {
    return test::make_screen_image(test::ScreenImage::Photo, 16, 9);
}

// Shots is only named by the constructor, not created, so the first save into it has to make the
// folder.
class SaveFolder : public ::testing::Test {
  protected:
    SaveFolder() {
        folders.pictures = home / "Pictures";
        settings.save_directory = (home / "Shots").string();
    }
    // Runs before the fixture's members are destroyed, so a log opened under home is closed while
    // home still exists.
    void TearDown() override { log_close_for_tests(); }

    // directory_iterator throws for a missing folder, so an empty set means that the folder exists
    // and holds nothing.
    std::set<std::string> names_in(const fs::path& folder) {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    TempDir home;
    AppFolders folders;
    CaptureSettings settings;
};

TEST_F(SaveFolder, ResolvesTheTrimmedSettingOrPicturesKestrova) {
    struct Case {
        std::optional<std::string> setting;
        fs::path expected;
    };
    // Trimming stops at the outer whitespace: the space inside "/a b/" and its trailing slash
    // stay. A blank, empty or absent setting falls back to Kestrova under the pictures folder.
    for (const Case& c :
         {Case{"  /srv/x/Shots  ", "/srv/x/Shots"}, Case{"\t/a b/\n", "/a b/"},
          Case{"   ", home / "Pictures" / "Kestrova"}, Case{"", home / "Pictures" / "Kestrova"},
          Case{std::nullopt, home / "Pictures" / "Kestrova"}}) {
        settings.save_directory = c.setting;
        EXPECT_EQ(*resolve_save_directory(folders, settings), c.expected);
    }
    // With neither a setting nor a pictures folder there is nothing to fall back on, and the error
    // has no path to name. An explicit setting works without a pictures folder.
    folders.pictures.reset();
    settings.save_directory.reset();
    const auto missing = resolve_save_directory(folders, settings);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, ErrorCode::PicturesFolder);
    EXPECT_FALSE(missing.error().path.has_value());
    settings.save_directory = "/srv/x";
    EXPECT_TRUE(resolve_save_directory(folders, settings).has_value());
}

TEST_F(SaveFolder, NamesNeverReplaceAFileAndTheSearchStartsAtOne) {
    log_init(home.path() / "logs");
    const fs::path shots = home / "Shots";
    EXPECT_EQ(*write_capture_file(folders, settings, "S", small_frame()),
              (shots / "S.png").string());
    EXPECT_EQ(*write_capture_file(folders, settings, "S", small_frame()),
              (shots / "S-2.png").string());
    EXPECT_EQ(*write_capture_file(folders, settings, "S", small_frame()),
              (shots / "S-3.png").string());
    // Leaves a gap between S.png and S-3.png. The next save fills it instead of moving on to
    // S-4.png, since each search begins again at the plain name.
    fs::remove(shots / "S-2.png");
    EXPECT_EQ(*write_capture_file(folders, settings, "S", small_frame()),
              (shots / "S-2.png").string());
    EXPECT_EQ(names_in(shots), (std::set<std::string>{"S.png", "S-2.png", "S-3.png"}));
    EXPECT_EQ(decode_png_file(shots / "S.png", 1000)->rgba, small_frame().rgba);

    // Read while the log is still open, so the lines must have reached the file by the time a save
    // returns.
    const std::string log = test::read_file(home / "logs" / "kestrova.log");
    for (const std::string line :
         {"INFO [save] target dir = " + shots.string(), std::string("INFO [save] create dir ok"),
          "INFO [save] target file = " + (shots / "S-2.png").string(),
          std::string("INFO [save] write ok"), std::string("INFO [save] exists = true")}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
}

TEST_F(SaveFolder, CreatesMissingFoldersAndUsesPicturesForABlankSetting) {
    settings.save_directory = "   ";
    const auto saved = write_capture_file(folders, settings, "capture-1", small_frame());
    ASSERT_TRUE(saved.has_value()) << app_error_text(saved.error());
    EXPECT_EQ(*saved, (home / "Pictures" / "Kestrova" / "capture-1.png").string());

    settings.save_directory = "  " + (home / "a" / "b" / "c").string() + " ";
    EXPECT_EQ(*write_capture_file(folders, settings, "x", small_frame()),
              (home / "a" / "b" / "c" / "x.png").string());
}

TEST_F(SaveFolder, AllNamesTakenGivesNoFreeNameAndCreatesNothing) {
    const fs::path shots = home / "Shots";
    fs::create_directories(shots);
    // Attempt 1 is the bare S.png and later attempts carry their number, so this loop occupies the
    // whole range a save may try.
    for (int attempt = 1; attempt <= kMaxSaveNameAttempts; ++attempt) {
        test::write_file(shots / save_candidate_name("S", attempt), "taken");
    }
    EXPECT_EQ(save_candidate_name("S", 9999), "S-9999.png");
    const auto saved = write_capture_file(folders, settings, "S", small_frame());
    ASSERT_FALSE(saved.has_value());
    // The error names the folder, not a file, because no candidate was chosen.
    EXPECT_EQ(saved.error(),
              (AppError{ErrorCode::NoFreeName, shots.string(), "no free name for S"}));
    // An unchanged count shows that no temporary or extra file was left either.
    EXPECT_EQ(names_in(shots).size(), size_t(kMaxSaveNameAttempts));
    EXPECT_EQ(test::read_file(shots / "S.png"), "taken");
}

TEST_F(SaveFolder, ConcurrentSavesOfOneStemGetTheirOwnFiles) {
    std::vector<std::string> paths(6);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < paths.size(); ++i) {
        // i is captured by value because the loop goes on changing it. Each thread writes its own
        // element of paths, so the vector needs no lock; the joins below come before it is read.
        threads.emplace_back([&, i] {
            paths[i] = write_capture_file(folders, settings, "S", small_frame()).value();
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), paths.size());
    EXPECT_EQ(names_in(home / "Shots").size(), paths.size());
}

TEST_F(SaveFolder, RefusesBadFramesAndFoldersWithTheirCodes) {
    CapturedFrame short_frame = small_frame();
    // One byte less than the 16 x 9 x 4 = 576 that the frame's size calls for.
    short_frame.rgba.pop_back();
    const auto encoded = write_capture_file(folders, settings, "S", short_frame);
    ASSERT_FALSE(encoded.has_value());
    EXPECT_EQ(encoded.error().code, ErrorCode::PngEncode);
    EXPECT_FALSE(encoded.error().path.has_value());
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // encoder's own wording open.
    EXPECT_EQ(encoded.error().detail.rfind("PNG encoding failed: ", 0), 0u);
    // The folder is there but empty: it is made even when encoding fails.
    EXPECT_TRUE(names_in(home / "Shots").empty());

    test::write_file(home / "file", "x");
    // A regular file stands where a parent folder is needed, so creating sub must fail.
    settings.save_directory = (home / "file" / "sub").string();
    const auto folder = write_capture_file(folders, settings, "S", small_frame());
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().code, ErrorCode::FolderCreate);
    EXPECT_EQ(folder.error().path, (home / "file" / "sub").string());
}

// The saved path goes into the catalog and the page as text; one that is not UTF-8 could not
// lead back to the file.
TEST_F(SaveFolder, AFolderWhoseNameIsNotUtf8IsRefusedBeforeAnythingIsWritten) {
    // The byte 0xFF occurs nowhere in valid UTF-8, though Linux accepts it in a file name.
    folders.pictures = home / "Bilder\xFF";
    settings.save_directory.reset();
    const auto saved = write_capture_file(folders, settings, "S", small_frame());
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().code, ErrorCode::FileWrite);
    // The bad byte is reported as U+FFFD (EF BF BD), which keeps the error's path valid text.
    EXPECT_EQ(saved.error().path, (home / "Bilder\xEF\xBF\xBD" / "Kestrova").string());
    EXPECT_NE(saved.error().detail.find("not valid UTF-8"), std::string::npos);
    EXPECT_FALSE(fs::exists(*folders.pictures));
}

TEST_F(SaveFolder, APartlyWrittenFileIsRemoved) {
    // By default SIGXFSZ ends the process when a write passes the size limit. Ignored, it lets the
    // write fail with EFBIG, which the save can report.
    signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    rlimit small = previous;
    small.rlim_cur = 64;  // the PNG is larger: its write stops part-way
    setrlimit(RLIMIT_FSIZE, &small);
    const auto saved = write_capture_file(folders, settings, "S", small_frame());
    // Restored before the assertions, since a failing ASSERT returns at once and would leave the
    // limit on for the rest of the process.
    setrlimit(RLIMIT_FSIZE, &previous);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().code, ErrorCode::FileWrite);
    EXPECT_EQ(saved.error().path, (home / "Shots" / "S.png").string());
    EXPECT_TRUE(names_in(home / "Shots").empty());
}

TEST_F(SaveFolder, TheCompressionSettingReachesTheEncoder) {
    for (const auto& [setting, level_class] :
         {std::pair{PngCompression::Fast, 0}, std::pair{PngCompression::Balanced, 2},
          std::pair{PngCompression::Maximum, 3}}) {
        settings.png_compression = setting;
        const auto path = write_capture_file(folders, settings, "level", small_frame());
        const std::string bytes = test::read_file(*path);
        // The PNG signature takes 8 bytes and the IHDR chunk 25, then IDAT's length and type take
        // 8 more, so its zlib header is at bytes 41 and 42. The top two bits of the second byte
        // give the compression level class. The cast keeps a signed char from shifting in as a
        // negative number.
        EXPECT_EQ(static_cast<uint8_t>(bytes[42]) >> 6, level_class);
    }
}

}  // namespace
}  // namespace kestrova
