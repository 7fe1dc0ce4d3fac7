// The asset scope over a temp tree: which paths the "asset" scheme may serve.

#include <gtest/gtest.h>

#include <filesystem>

#include "manifest/asset_scope.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

const std::vector<std::string> kScope = {
    "$APPLOCALDATA/captures/**",    "$APPLOCALDATA/thumbnails/**",  "$PICTURE/Kestrova/**",
    "$APPCACHE/region-sessions/**", "$APPCACHE/editor-sessions/**",
};

class AssetScopeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folders.data = temp / "data/com.kestrova.app";
        folders.cache = temp / "cache/com.kestrova.app";
        folders.pictures = temp / "Pictures";
        for (const char* file :
             {"data/com.kestrova.app/captures/2026-01-02/a.png",
              "data/com.kestrova.app/thumbnails/a.png", "Pictures/Kestrova/x/y/z/deep.png",
              "cache/com.kestrova.app/region-sessions/s.png",
              "cache/com.kestrova.app/editor-sessions/e.png", "data/com.kestrova.app/settings.json",
              "Pictures/Kestrova-old/sibling.png", "Pictures/elsewhere.png",
              "outside/secret.txt"}) {
            fs::create_directories((temp / file).parent_path());
            write_file(temp / file, "x");
        }
        fs::create_symlink(temp / "outside/secret.txt", temp / "Pictures/Kestrova/link.png");
        fs::create_symlink(temp / "outside", temp / "Pictures/Kestrova/linked-folder");
        fs::create_symlink(temp / "Pictures/Kestrova/x/y/z/deep.png",
                           temp / "outside/inward-link.png");
        roots = asset_scope_roots(kScope, folders);
    }

    bool allowed(const std::string& relative) {
        return resolve_asset_path((temp.path() / relative).string(), roots).has_value();
    }

    TempDir temp;
    AppFolders folders;
    std::vector<fs::path> roots;
};

TEST_F(AssetScopeTest, ServesFilesAtAnyDepthOfTheFiveTrees) {
    EXPECT_EQ(roots.size(), 5u);
    EXPECT_TRUE(allowed("data/com.kestrova.app/captures/2026-01-02/a.png"));
    EXPECT_TRUE(allowed("data/com.kestrova.app/thumbnails/a.png"));
    EXPECT_TRUE(allowed("Pictures/Kestrova/x/y/z/deep.png"));
    EXPECT_TRUE(allowed("cache/com.kestrova.app/region-sessions/s.png"));
    EXPECT_TRUE(allowed("cache/com.kestrova.app/editor-sessions/e.png"));
    // A link from outside that resolves into a tree serves the file it points at.
    EXPECT_TRUE(allowed("outside/inward-link.png"));
    const auto resolved = resolve_asset_path((temp / "outside/inward-link.png").string(), roots);
    EXPECT_EQ(*resolved, fs::canonical(temp / "Pictures/Kestrova/x/y/z/deep.png"));
}

TEST_F(AssetScopeTest, RefusesEveryEscape) {
    const char* refused[] = {
        "data/com.kestrova.app/settings.json",              // beside the trees
        "data/com.kestrova.app/captures/../settings.json",  // ".." out of a tree
        "Pictures/Kestrova/../elsewhere.png",
        "Pictures/Kestrova-old/sibling.png",           // a sibling sharing a prefix
        "Pictures/Kestrova/link.png",                  // a symlink out of a tree
        "Pictures/Kestrova/linked-folder/secret.txt",  // through a linked folder
        "Pictures/Kestrova/x",                         // a folder
        "Pictures/Kestrova",                           // a root itself
        "Pictures/Kestrova/missing.png",               // a missing file
        "outside/secret.txt",
    };
    for (const char* path : refused) {
        EXPECT_FALSE(allowed(path)) << path;
    }
    EXPECT_FALSE(resolve_asset_path("relative/a.png", roots));
    EXPECT_FALSE(resolve_asset_path("", roots));
}

// A file with a second name is refused in every tree: its other name may be any file of the
// user's, which no path check sees.
TEST_F(AssetScopeTest, RefusesAFileWithASecondName) {
    fs::create_hard_link(temp / "outside/secret.txt",
                         temp / "data/com.kestrova.app/captures/2026-01-02/b.png");
    EXPECT_FALSE(allowed("data/com.kestrova.app/captures/2026-01-02/b.png"));
    EXPECT_FALSE(allowed("outside/secret.txt"));
}

// Outside the trees only what History lists is admitted (the catalog decides that), exactly
// as requested; the scope's other checks still hold for it.
TEST_F(AssetScopeTest, AdmitsWhatHistoryListsOutsideTheTrees) {
    const fs::path saved = temp / "chosen folder/capture-20260102-030405-006.png";
    fs::create_directories(saved.parent_path());
    write_file(saved, "x");
    std::vector<std::string> asked;
    const ListedCapture listed = [&](const std::string& path) {
        asked.push_back(path);
        return path == saved.string();
    };
    const auto served = resolve_asset_path(saved.string(), roots, listed);
    ASSERT_TRUE(served) << served.error();
    EXPECT_EQ(*served, fs::canonical(saved));
    EXPECT_FALSE(resolve_asset_path((temp / "outside/secret.txt").string(), roots, listed));
    // Inside a tree the catalog is not asked.
    EXPECT_TRUE(resolve_asset_path((temp / "data/com.kestrova.app/thumbnails/a.png").string(),
                                   roots, listed));
    EXPECT_EQ(asked,
              (std::vector<std::string>{saved.string(), (temp / "outside/secret.txt").string()}));
    EXPECT_FALSE(resolve_asset_path("/etc/hostname", roots, listed));
}

TEST_F(AssetScopeTest, MissingRootsAndFoldersGiveNoAccess) {
    AppFolders no_pictures = folders;
    no_pictures.pictures.reset();
    EXPECT_EQ(asset_scope_roots(kScope, no_pictures).size(), 4u);
    fs::remove_all(temp / "cache");
    EXPECT_FALSE(allowed("cache/com.kestrova.app/editor-sessions/e.png"));
    EXPECT_TRUE(allowed("data/com.kestrova.app/thumbnails/a.png"));
}

TEST(PercentDecode, DecodesEscapesAndRefusesMalformedText) {
    EXPECT_EQ(percent_decode("%2Fhome%2Fa%20b.png"), "/home/a b.png");
    EXPECT_EQ(percent_decode("%2e%2E%2f"), "../");
    EXPECT_EQ(percent_decode("%D0%BF"), "п");
    EXPECT_EQ(percent_decode("plain"), "plain");
    EXPECT_FALSE(percent_decode("%"));
    EXPECT_FALSE(percent_decode("%4"));
    EXPECT_FALSE(percent_decode("%zz"));
    EXPECT_FALSE(percent_decode("a%00b"));
    EXPECT_FALSE(percent_decode("%FF%FE"));
}

}  // namespace
}  // namespace kestrova
