#include "catalog/catalog.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "catalog_fixture.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

class CatalogOperations : public test::CatalogTest {};
class CatalogFile : public test::CatalogTest {};

std::vector<std::string> ids_of(const std::vector<CaptureRecord>& records) {
    std::vector<std::string> ids;
    for (const CaptureRecord& record : records) {
        ids.push_back(record.id);
    }
    return ids;
}

TEST_F(CatalogOperations, ListsNewestFirstPageByPage) {
    store({plain_record("b", "2025-01-02T10:00:00+02:00"),
           plain_record("a", "2025-01-02T10:00:00+02:00"),
           plain_record("old", "2024-12-31T23:59:59+02:00"),
           plain_record("no-offset", "2025-01-02T10:00:00.500"),
           plain_record("c", "2025-01-02T10:00:00+02:00"),
           plain_record("prefix", "2025-01-02T10:00:00")});
    const std::vector<std::string> all{"no-offset", "c", "b", "a", "prefix", "old"};
    struct Case {
        uint64_t offset;
        std::optional<uint64_t> limit;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {0, std::nullopt, all},
        {2, 2, {"b", "a"}},
        {4, std::nullopt, {"prefix", "old"}},
        {5, 10, {"old"}},
        {6, std::nullopt, {}},
        {60, 1, {}},
        {0, 0, {}},
        {1, UINT64_MAX, {"c", "b", "a", "prefix", "old"}},
        {UINT64_MAX, UINT64_MAX, {}},
    };
    for (const Case& c : cases) {
        const CapturePage page = list_captures(app, c.offset, c.limit);
        EXPECT_EQ(page.total, 6u);
        EXPECT_EQ(ids_of(page.items), c.ids) << c.offset;
    }
}

TEST_F(CatalogOperations, EqualRecordsKeepTheirFileOrder) {
    CaptureRecord first = plain_record("same");
    first.title = "first";
    CaptureRecord second = plain_record("same");
    second.title = "second";
    store({first, second});
    const CapturePage page = list_captures(app, 0, std::nullopt);
    ASSERT_EQ(page.items.size(), 2u);
    EXPECT_EQ(page.items[0].title, "first");
}

// The listing keeps its order between pages and updates it as records come and go; every
// page must still be what a fresh sort of the file gives.
TEST_F(CatalogOperations, TheListingFollowsEveryChangeAsAFreshSortWould) {
    store({plain_record("m", "2025-01-02T10:00:00+02:00"),
           plain_record("k", "2025-01-01T10:00:00+02:00")});
    const CapturedFrame frame{std::vector<uint8_t>(4 * 4 * 4, 200), 4, 4};
    const auto fresh_sort = [this] {
        std::vector<CaptureRecord> records = load_catalog(app);
        std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
            return a.created_at != b.created_at ? a.created_at > b.created_at : a.id > b.id;
        });
        return ids_of(records);
    };
    const auto listed = [this] { return ids_of(list_captures(app, 0, std::nullopt).items); };
    ASSERT_EQ(listed(), (std::vector<std::string>{"m", "k"}));
    const struct {
        const char* id;
        const char* created_at;
    } appended[] = {{"z", "2025-01-03T00:00:00+02:00"}, {"a", "2025-01-02T10:00:00+02:00"},
                    {"m", "2025-01-02T10:00:00+02:00"}, {"old", "2024-01-01T00:00:00"},
                    {"n", "2025-01-02T10:00:00+02:00"}};
    for (const auto& [id, created_at] : appended) {
        ASSERT_TRUE(index_image_capture(app, id, "/nowhere/" + std::string(id) + ".png",
                                        created_at, CaptureSource::Region, frame, std::nullopt));
        EXPECT_EQ(listed(), fresh_sort()) << "after appending " << id;
    }
    ASSERT_TRUE(set_capture_favorite(app, "a", true));
    EXPECT_EQ(listed(), fresh_sort());
    ASSERT_TRUE(delete_capture(app, "m"));
    EXPECT_EQ(listed(), fresh_sort());
    ASSERT_TRUE(index_video_capture(app, "video-1", "/nowhere/v.mp4", "2025-01-02T10:00:00+02:00",
                                    nullptr, 8, 8, 3));
    EXPECT_EQ(listed(), fresh_sort());
    EXPECT_EQ(list_captures(app, 0, std::nullopt).items.size(), 7u);
}

TEST_F(CatalogOperations, MissingCatalogListsNothingAndWritesNothing) {
    EXPECT_EQ(list_captures(app, 0, std::nullopt).total, 0u);
    EXPECT_FALSE(fs::exists(index_path()));
    EXPECT_FALSE(logged("[catalog]"));
}

TEST_F(CatalogOperations, FavoriteActsOnTheFirstRecordWithTheId) {
    CaptureRecord twin = plain_record("twin");
    twin.title = "second";
    store({plain_record("twin"), twin});
    const auto updated = set_capture_favorite(app, "twin", true);
    ASSERT_TRUE(updated);
    EXPECT_TRUE(updated->favorite);
    const auto records = stored();
    EXPECT_TRUE(records[0].favorite);
    EXPECT_FALSE(records[1].favorite);
    ASSERT_TRUE(set_capture_favorite(app, "twin", true));  // setting it again is no error

    const auto missing = set_capture_favorite(app, "nope", true);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              app_error_message(ErrorCode::NotInIndex, "capture nope is not in the index"));
    EXPECT_EQ(find_capture(app, "twin")->favorite, true);
    EXPECT_EQ(find_capture(app, "nope"), std::nullopt);
}

TEST_F(CatalogOperations, PresenceTable) {
    const SystemTime now = *parse_rfc3339("2025-06-01T12:00:00Z");
    const auto cloud = [](std::optional<std::string> expires) {
        return CloudCopy{"up", "https://k.example/s", std::move(expires), std::nullopt};
    };
    enum class After { Kept, CloudOnly, Dropped };
    struct Case {
        std::string name;
        bool file;            // the record's file exists
        bool folder_at_path;  // a folder stands where its file should be
        bool local;           // the record has a local path
        std::optional<CloudCopy> cloud;
        bool present;
        After after;
    };
    const Case cases[] = {
        {"file-present", true, false, true, std::nullopt, true, After::Kept},
        {"folder-at-path", false, true, true, std::nullopt, false, After::Dropped},
        {"file-gone", false, false, true, std::nullopt, false, After::Dropped},
        {"file-gone-cloud-forever", false, false, true, cloud(std::nullopt), true,
         After::CloudOnly},
        {"file-gone-cloud-expired", false, false, true, cloud("2025-06-01T11:00:00Z"), false,
         After::Dropped},
        {"cloud-only-no-expiry", false, false, false, cloud(std::nullopt), true, After::Kept},
        {"cloud-only-invalid-expiry", false, false, false, cloud("next week"), true, After::Kept},
        {"cloud-only-future", false, false, false, cloud("2025-06-01T15:00:01+03:00"), true,
         After::Kept},
        {"cloud-only-now", false, false, false, cloud("2025-06-01T14:00:00+02:00"), false,
         After::Dropped},
        {"cloud-only-past", false, false, false, cloud("2024-01-01T00:00:00Z"), false,
         After::Dropped},
        {"nothing-left", false, false, false, std::nullopt, false, After::Dropped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureRecord record = record_with_file(c.name);
        record.cloud = c.cloud;
        if (!c.file) {
            fs::remove(record.file_path);
        }
        if (c.folder_at_path) {
            fs::create_directories(record.file_path);
        }
        if (!c.local) {
            record.file_path.clear();
        }
        store({plain_record("other"), record});

        EXPECT_EQ(capture_present(app, c.name, now), c.present);
        const auto records = stored();
        const bool thumbnail_there = fs::exists(*record.thumbnail_path);
        switch (c.after) {
            case After::Kept:
                ASSERT_EQ(records.size(), 2u);
                EXPECT_EQ(records[1], record);
                EXPECT_TRUE(thumbnail_there);
                break;
            case After::CloudOnly:
                ASSERT_EQ(records.size(), 2u);
                EXPECT_EQ(records[1].file_path, "");
                EXPECT_EQ(records[1].cloud, record.cloud);
                EXPECT_TRUE(thumbnail_there);
                break;
            case After::Dropped:
                EXPECT_EQ(ids_of(records), std::vector<std::string>{"other"});
                EXPECT_FALSE(thumbnail_there);
                EXPECT_TRUE(
                    logged("[catalog] " + c.name + " is gone from disk; dropping it from History"));
                break;
        }
    }
}

TEST_F(CatalogOperations, PresenceNeverDropsOnAnUncertainAnswer) {
    // The file's folder is missing (a drive not mounted): the file may well come back.
    CaptureRecord unmounted = plain_record("unmounted");
    unmounted.file_path = (dir / "media" / "usb" / "unmounted.png").string();
    // A path through a regular file cannot be examined either.
    write_file(dir / "blocker", "x");
    CaptureRecord blocked = plain_record("blocked");
    blocked.file_path = (dir / "blocker" / "blocked.png").string();
    store({unmounted, blocked});
    const std::string before = read_file(index_path());
    EXPECT_TRUE(capture_present(app, "unmounted"));
    EXPECT_TRUE(capture_present(app, "blocked"));
    EXPECT_EQ(read_file(index_path()), before);
}

TEST_F(CatalogOperations, PresenceOfAnUnknownIdChangesNothing) {
    store({record_with_file("a")});
    const std::string before = read_file(index_path());
    EXPECT_FALSE(capture_present(app, "b"));
    EXPECT_EQ(read_file(index_path()), before);
}

TEST_F(CatalogOperations, DeleteRemovesRecordFileAndThumbnail) {
    CaptureRecord record = record_with_file("a");
    record.cloud = CloudCopy{"up", "https://k.example/s", std::nullopt, std::nullopt};
    store({record, record_with_file("b")});
    ASSERT_TRUE(delete_capture(app, "a"));
    EXPECT_EQ(ids_of(stored()), std::vector<std::string>{"b"});
    EXPECT_FALSE(fs::exists(record.file_path));
    EXPECT_FALSE(fs::exists(*record.thumbnail_path));
    EXPECT_TRUE(logged("[catalog] deleted a"));

    const auto again = delete_capture(app, "a");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, ErrorCode::NotInIndex);
    EXPECT_EQ(again.error().detail, "capture a is not in the index");
    EXPECT_EQ(again.error().path, std::nullopt);
}

TEST_F(CatalogOperations, DeleteOfAFileAlreadyGoneSucceedsQuietly) {
    const CaptureRecord record = record_with_file("a", false);
    store({record});
    fs::remove(record.file_path);
    ASSERT_TRUE(delete_capture(app, "a"));
    EXPECT_FALSE(logged("ERROR"));
    EXPECT_TRUE(stored().empty());
}

TEST_F(CatalogOperations, DeleteReportsAFileItCouldNotDelete) {
    // A folder with content at the path: unlinking it fails even for root.
    CaptureRecord record = record_with_file("a");
    fs::remove(record.file_path);
    write_file(fs::path(record.file_path) / "inside", "x");
    store({record});
    const auto deleted = delete_capture(app, "a");
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().code, ErrorCode::Unknown);
    EXPECT_EQ(deleted.error().path, record.file_path);
    EXPECT_NE(deleted.error().detail.find("os error"), std::string::npos);
    EXPECT_TRUE(logged("[catalog] could not delete " + record.file_path + ": "));
    EXPECT_FALSE(logged("[catalog] deleted a"));
    EXPECT_TRUE(stored().empty());  // the record stays removed
    EXPECT_FALSE(fs::exists(*record.thumbnail_path));
}

TEST_F(CatalogOperations, RemoveLocalCopyKeepsACloudOnlyEntry) {
    CaptureRecord with_thumbnail = record_with_file("a");
    with_thumbnail.cloud = CloudCopy{"up", "https://k.example/s", std::nullopt, "https://t"};
    CaptureRecord without_thumbnail = record_with_file("b", false);
    store({with_thumbnail, without_thumbnail});

    const auto updated = remove_local_copy(app, "a");
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->file_path, "");
    EXPECT_EQ(updated->thumbnail_path, std::nullopt);
    EXPECT_EQ(updated->cloud, with_thumbnail.cloud);
    EXPECT_FALSE(fs::exists(with_thumbnail.file_path));
    EXPECT_FALSE(fs::exists(*with_thumbnail.thumbnail_path));
    EXPECT_EQ(stored()[0], *updated);

    const auto second = remove_local_copy(app, "b");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->thumbnail_path, std::nullopt);
    EXPECT_EQ(second->file_path, "");
    EXPECT_EQ(remove_local_copy(app, "c").error().code, ErrorCode::NotInIndex);
}

TEST_F(CatalogOperations, RemoveLocalCopyReportsAFileItCouldNotDelete) {
    CaptureRecord record = record_with_file("a");
    fs::remove(record.file_path);
    write_file(fs::path(record.file_path) / "inside", "x");
    store({record});
    const auto updated = remove_local_copy(app, "a");
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().code, ErrorCode::Unknown);
    EXPECT_EQ(updated.error().path, record.file_path);
    EXPECT_EQ(stored()[0].file_path, "");
}

TEST_F(CatalogOperations, RecordCloudCopySetsAndClears) {
    store({plain_record("a")});
    const CloudCopy copy{"up", "https://k.example/s", "2030-01-01T00:00:00Z", std::nullopt};
    EXPECT_EQ(record_cloud_copy(app, "a", copy)->cloud, copy);
    EXPECT_EQ(stored()[0].cloud, copy);
    EXPECT_EQ(record_cloud_copy(app, "a", std::nullopt)->cloud, std::nullopt);
    EXPECT_EQ(stored()[0].cloud, std::nullopt);
    EXPECT_EQ(record_cloud_copy(app, "b", copy).error().code, ErrorCode::NotInIndex);
}

TEST_F(CatalogOperations, UnreadableCatalogIsLeftAloneByChangesToRecordsItCannotSee) {
    write_file(index_path(), "[{\"id\":\"a\"");
    const auto favorite = set_capture_favorite(app, "a", true);
    ASSERT_FALSE(favorite);
    EXPECT_EQ(favorite.error().code, ErrorCode::NotInIndex);
    EXPECT_EQ(read_file(index_path()), "[{\"id\":\"a\"");
    EXPECT_TRUE(logged("[catalog] " + index_path().string() + " is unreadable (EOF while"));
    EXPECT_TRUE(logged("); rebuilding from disk"));
}

TEST_F(CatalogFile, UnreadableCatalogIsKeptAsideOnceBeforeItIsReplaced) {
    const std::string broken = "\xEF\xBB\xBF[]";
    write_file(index_path(), broken);
    EXPECT_TRUE(stored().empty());
    EXPECT_TRUE(stored().empty());  // the same version is kept only once
    store({plain_record("new")});
    std::vector<fs::path> asides;
    for (const auto& entry : fs::directory_iterator(data())) {
        if (entry.path().filename().string().starts_with("captures.json.unreadable-")) {
            asides.push_back(entry.path());
        }
    }
    ASSERT_EQ(asides.size(), 1u);
    EXPECT_EQ(read_file(asides[0]), broken);
    EXPECT_TRUE(logged("[catalog] kept a copy of the unreadable index as " + asides[0].string()));
    EXPECT_EQ(ids_of(stored()), std::vector<std::string>{"new"});
}

TEST_F(CatalogFile, SavesWholeThroughATemporaryFile) {
    store({});
    EXPECT_EQ(read_file(index_path()), "[]");
    store({plain_record("a")});
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(data())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"captures.json"});
    struct stat info {};
    ASSERT_EQ(::stat(index_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(data().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(CatalogFile, ChangesMadeByOtherProgramsAreSeen) {
    store({plain_record("a")});
    EXPECT_EQ(ids_of(stored()), std::vector<std::string>{"a"});
    write_file(index_path(), serialize_catalog({plain_record("b"), plain_record("c")}));
    EXPECT_EQ(ids_of(stored()), (std::vector<std::string>{"b", "c"}));
    const fs::path replacement = data() / "replacement";
    write_file(replacement, serialize_catalog({plain_record("d")}));
    fs::rename(replacement, index_path());
    EXPECT_EQ(ids_of(stored()), std::vector<std::string>{"d"});
    fs::remove(index_path());
    EXPECT_TRUE(stored().empty());
}

TEST_F(CatalogFile, SaveFailureIsTheSystemsText) {
    write_file(dir / "blocker", "a file where the data folder should be");
    app.folders.data = dir / "blocker" / "data";
    const auto saved = save_catalog(app, {});
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("os error"), std::string::npos);
}

TEST_F(CatalogFile, ReadFailureIsLoggedAndGivesAnEmptyCatalog) {
    fs::create_directories(index_path());
    EXPECT_TRUE(stored().empty());
    EXPECT_TRUE(logged("[catalog] could not read the index: "));
}

}  // namespace
}  // namespace kestrova
