/*
 * Tests the catalog's functions directly: the operations on records (listing, favourites,
 * presence, deletion, cloud copies, indexing) and the handling of the file that holds them.
 * Listings come from an order kept in memory, so tests compare them with fresh sorts and count how
 * often a sort took place. Tests of the file damage it, swap it, link it or make it unreadable,
 * then check that what was there is kept and that the next save does the right thing. State is
 * shared through the app and its data folder, and a read often has to come before the step under
 * test because it fills what is kept in memory.
 */
#include "catalog/catalog.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "catalog_fixture.h"
#include "events/events.h"
#include "fakes/fake_shell.h"
#include "support/damaged_files.h"
#include "support/unprivileged.h"
#include "system/local_time.h"
#include "system/private_files.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// The two fixtures are the same in substance; their separate names split the tests into those
// about records and those about the file.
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
    // Times are compared as text, from the latest down, and equal times by id, also downwards.
    // After the shared "10:00:00" the character "." sorts above "+", so "no-offset" leads; the ids
    // c, b and a follow among equals; "prefix" is the shorter text and comes after them.
    const std::vector<std::string> all{"no-offset", "c", "b", "a", "prefix", "old"};
    struct Case {
        uint64_t offset;
        std::optional<uint64_t> limit;
        std::vector<std::string> ids;
    };
    // Offsets at or past the end and a limit of 0 give no items and no error. For offset 1 with
    // the largest limit, a plain sum would wrap around to 0 and lose the page, yet the five
    // records after the first are expected.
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
        // The total does not depend on the page asked for, even when that page is empty.
        EXPECT_EQ(page.total, 6u);
        EXPECT_EQ(ids_of(page.items), c.ids) << c.offset;
    }
}

// Both records have the same time and the same id, so nothing in the sort key tells them apart;
// the one stored first has to stay first.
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
    // An independent reference: it reads the records in file order and sorts them with the rule
    // written out here. The sort is stable because records with equal keys keep their file order.
    const auto fresh_sort = [this] {
        std::vector<CaptureRecord> records = load_catalog(app);
        std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
            return a.created_at != b.created_at ? a.created_at > b.created_at : a.id > b.id;
        });
        return ids_of(records);
    };
    const auto listed = [this] { return ids_of(list_captures(app, 0, std::nullopt).items); };
    // The first listing sets up the order that the later changes have to keep up to date.
    ASSERT_EQ(listed(), (std::vector<std::string>{"m", "k"}));
    // Chosen to land in different places: "z" at the front, "old" at the end, and "n", "l" and "a"
    // among the records that share the time of "m", where the id decides. After the loop the order
    // is z, n, m, l, a, k, old.
    const struct {
        const char* id;
        const char* created_at;
    } appended[] = {{"z", "2025-01-03T00:00:00+02:00"},
                    {"a", "2025-01-02T10:00:00+02:00"},
                    {"l", "2025-01-02T10:00:00+02:00"},
                    {"old", "2024-01-01T00:00:00"},
                    {"n", "2025-01-02T10:00:00+02:00"}};
    for (const auto& [id, created_at] : appended) {
        // The picture's path does not exist. Indexing takes the pixels from the frame it is given
        // and does not need the file.
        ASSERT_TRUE(index_image_capture(app, id, "/nowhere/" + std::string(id) + ".png", created_at,
                                        CaptureSource::Region, frame, std::nullopt));
        EXPECT_EQ(listed(), fresh_sort()) << "after appending " << id;
    }
    ASSERT_TRUE(set_capture_favorite(app, "a", true));
    EXPECT_EQ(listed(), fresh_sort());
    // Takes a record out of the middle of the order, so that those behind it have to move up.
    ASSERT_TRUE(delete_capture(app, "m"));
    EXPECT_EQ(listed(), fresh_sort());
    ASSERT_TRUE(index_video_capture(app, "video-1", "/nowhere/v.mp4", "2025-01-02T10:00:00+02:00",
                                    nullptr, 8, 8, 3));
    EXPECT_EQ(listed(), fresh_sort());
    // Two stored, five appended, one deleted and one recording added make 7.
    EXPECT_EQ(list_captures(app, 0, std::nullopt).items.size(), 7u);
}

// A change that keeps every record where it stands, or appends one, carries the listing's order
// over to the new list: the pages after it sort nothing again. A change that removes a record
// sorts anew once.
TEST_F(CatalogOperations, APageAfterAChangeReusesTheOrderItHad) {
    store({plain_record("a", "2025-01-01T10:00:00+02:00"),
           plain_record("b", "2025-01-02T10:00:00+02:00")});
    const CapturedFrame frame{std::vector<uint8_t>(4 * 4 * 4, 200), 4, 4};
    const auto listed = [this] { return ids_of(list_captures(app, 0, std::nullopt).items); };
    ASSERT_EQ(listed(), (std::vector<std::string>{"b", "a"}));
    // Read after the first listing, which may have sorted, so that the comparisons below count
    // just what the changes cause.
    const uint64_t sorted = capture_listing_sorts();
    // Run in this order against one catalog, each change building on the last. The first two leave
    // the order as it is; the third adds "c", whose time lies between those of "a" and "b", so it
    // has to be put in the middle and not simply at an end.
    const struct {
        const char* change;
        std::function<bool()> make;
        std::vector<std::string> listed;
    } changes[] = {
        {"favourite", [&] { return set_capture_favorite(app, "a", true).has_value(); }, {"b", "a"}},
        {"cloud copy",
         [&] {
             return record_cloud_copy(app, "b", CloudCopy{"c", "s", {}, {}}).has_value();
         },
         {"b", "a"}},
        {"index",
         [&] {
             return index_image_capture(app, "c", "/nowhere/" + test::capture_file_name("c"),
                                        "2025-01-01T12:00:00+02:00", CaptureSource::Region, frame,
                                        std::nullopt)
                 .has_value();
         },
         {"b", "c", "a"}},
    };
    for (const auto& c : changes) {
        ASSERT_TRUE(c.make()) << c.change;
        EXPECT_EQ(listed(), c.listed) << c.change;
        EXPECT_EQ(capture_listing_sorts(), sorted) << "sorted again after the " << c.change;
    }
    // A removal is the case that costs one sort. The counter is compared with the same starting
    // value, so the exact +1 also shows that the listings before it added nothing.
    ASSERT_TRUE(delete_capture(app, "c"));
    EXPECT_EQ(listed(), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(capture_listing_sorts(), sorted + 1);
}

// The order kept is that of the list this program last listed; when another program rewrote the
// file meanwhile (other records, or the same ones in another order), a change carries nothing
// over from it and the next page is a fresh sort of what the file now holds.
TEST_F(CatalogOperations, AnOrderKeptForAnotherListIsNotReused) {
    const CapturedFrame frame{std::vector<uint8_t>(4 * 4 * 4, 200), 4, 4};
    const struct {
        const char* rewrite;
        // What the other program leaves in the file, in file order, before this program makes its
        // change.
        std::vector<CaptureRecord> records;
        std::vector<std::string> listed;  // after the change
    } rewrites[] = {
        {"the same records, their times changed",
         {plain_record("a", "2025-01-03T10:00:00+02:00"),
          plain_record("b", "2025-01-02T10:00:00+02:00")},
         {"a", "b"}},
        {"a record more",
         {plain_record("a", "2025-01-01T10:00:00+02:00"),
          plain_record("b", "2025-01-02T10:00:00+02:00"),
          plain_record("z", "2025-01-05T10:00:00+02:00")},
         {"z", "b", "a"}},
    };
    const struct {
        const char* change;
        std::function<bool()> make;
        std::vector<std::string> added;  // listed first
    } changes[] = {
        {"favourite", [&] { return set_capture_favorite(app, "a", true).has_value(); }, {}},
        {"index",
         [&] {
             return index_image_capture(app, "new", "/nowhere/new.png", "2025-02-01T00:00:00+02:00",
                                        CaptureSource::Region, frame, std::nullopt)
                 .has_value();
         },
         {"new"}},
    };
    // Two rewrites with two changes each make four runs, and every run starts from a catalog
    // stored and listed anew.
    for (const auto& r : rewrites) {
        for (const auto& c : changes) {
            SCOPED_TRACE(std::string(r.rewrite) + ", then the " + c.change);
            store({plain_record("a", "2025-01-01T10:00:00+02:00"),
                   plain_record("b", "2025-01-02T10:00:00+02:00")});
            // Without this listing there would be no kept order that could be wrongly reused.
            ASSERT_EQ(ids_of(list_captures(app, 0, std::nullopt).items),
                      (std::vector<std::string>{"b", "a"}));
            // The new content is written beside the catalog and renamed over it, so the file is
            // swapped in one step behind this program's back.
            const fs::path replacement = data() / "replacement";
            write_file(replacement, serialize_catalog(r.records));
            fs::rename(replacement, index_path());
            ASSERT_TRUE(c.make());
            // Read after the change and before the listing, so the +1 below is the sort of the
            // page alone.
            const uint64_t sorted = capture_listing_sorts();
            // The indexed record is newer than those in both rewrites, so it is listed ahead of
            // them.
            std::vector<std::string> expected = c.added;
            expected.insert(expected.end(), r.listed.begin(), r.listed.end());
            EXPECT_EQ(ids_of(list_captures(app, 0, std::nullopt).items), expected);
            EXPECT_EQ(capture_listing_sorts(), sorted + 1);
        }
    }
}

// A change takes the records in memory over rather than copy them when nothing else holds
// them; records still held (a page being answered) are never changed under their holder.
TEST_F(CatalogOperations, AChangeNeverAltersRecordsAReaderStillHolds) {
    store({plain_record("a", "2025-01-01T10:00:00+02:00"),
           plain_record("b", "2025-01-02T10:00:00+02:00")});
    // Stands for a reader in the middle of its work: it shares the list in memory instead of
    // having a copy of its own.
    const SharedRecords held = read_catalog(app);
    ASSERT_TRUE(set_capture_favorite(app, "a", true));
    ASSERT_TRUE(index_video_capture(app, "video-1", "/nowhere/v.mp4", "2025-01-03T10:00:00+02:00",
                                    nullptr, 8, 8, 3));
    // Two changes have been made by now, one altering a record and one adding a recording, and the
    // list held shows neither. The changes must have gone to another list.
    ASSERT_EQ(held->size(), 2u);
    EXPECT_FALSE((*held)[0].favorite);

    // Nothing holds them now: the changes go on from the records in memory.
    ASSERT_TRUE(set_capture_favorite(app, "b", true));
    ASSERT_TRUE(record_cloud_copy(app, "a", CloudCopy{"c-1", "https://k.example/s/1", {}, {}}));
    ASSERT_TRUE(index_video_capture(app, "video-2", "/nowhere/w.mp4", "2025-01-01T00:00:00+02:00",
                                    nullptr, 8, 8, 3));
    // Listed by time: the recording of the 3rd, "b" of the 2nd, then "a" at ten and "video-2" at
    // midnight on the 1st.
    EXPECT_EQ(ids_of(list_captures(app, 0, std::nullopt).items),
              (std::vector<std::string>{"video-1", "b", "a", "video-2"}));
    const std::vector<CaptureRecord> records = load_catalog(app);
    // The records themselves stay in the order in which they were added; just the listing is
    // sorted.
    EXPECT_EQ(ids_of(records), (std::vector<std::string>{"a", "b", "video-1", "video-2"}));
    EXPECT_TRUE(records[0].favorite && records[0].cloud && records[1].favorite);
    // Parses the file's bytes directly, past what is kept in memory, so a change made in memory
    // but not written would be found.
    const auto saved = parse_catalog(read_file(index_path()));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, records);
    EXPECT_EQ(held->size(), 2u);
}

TEST_F(CatalogOperations, MissingCatalogListsNothingAndWritesNothing) {
    EXPECT_EQ(list_captures(app, 0, std::nullopt).total, 0u);
    EXPECT_FALSE(fs::exists(index_path()));
    // A catalog that does not exist yet is the normal first start, so nothing is logged about it.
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
    // The second record has the same id and stays as it was: the search stops at the first match.
    EXPECT_FALSE(records[1].favorite);
    ASSERT_TRUE(set_capture_favorite(app, "twin", true));  // setting it again is no error

    const auto missing = set_capture_favorite(app, "nope", true);
    ASSERT_FALSE(missing);
    // The error is compared whole, so it must also be without a path.
    EXPECT_EQ(missing.error(),
              app_error_message(ErrorCode::NotInIndex, "capture nope is not in the index"));
    EXPECT_EQ(find_capture(app, "twin")->favorite, true);
    EXPECT_EQ(find_capture(app, "nope"), std::nullopt);
}

TEST_F(CatalogOperations, PresenceTable) {
    // A fixed present, noon in UTC, is passed to the function, so the results do not depend on the
    // clock.
    const SystemTime now = *parse_rfc3339("2025-06-01T12:00:00Z");
    const auto cloud = [](std::optional<std::string> expires) {
        return CloudCopy{"up", "https://k.example/s", std::move(expires), std::nullopt};
    };
    // What becomes of the record: Kept leaves it untouched, CloudOnly clears its local path, and
    // Dropped removes it together with its thumbnail.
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
    // An expiry counts with its offset: 15:00:01+03:00 is 12:00:01 in UTC, one second ahead, so
    // the copy still counts; 14:00:00+02:00 is exactly noon and has expired. A text that is no
    // time at all is treated like no expiry. A folder where the file should be does not count as
    // the file.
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
        // Starts with both files in place, and the steps below take away what the case lacks. The
        // file has to be removed before a folder can be made at its path.
        CaptureRecord record = record_with_file(c.name);
        record.cloud = c.cloud;
        if (!c.file) {
            fs::remove(record.file_path);
        }
        if (c.folder_at_path) {
            fs::create_directories(record.file_path);
        }
        // Cleared last, since the steps above still need the path.
        if (!c.local) {
            record.file_path.clear();
        }
        // The other record has no file either. It must survive, which shows that a question about
        // one capture cleans up that one alone.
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
                // The record stays because its cloud copy still counts. Its thumbnail file stays
                // too, unlike after remove_local_copy, which deletes it.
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
    // Looking up this path gives the same "no such file" as a deleted file would. The missing
    // parent folder is what tells the two apart.
    unmounted.file_path = (dir / "media" / "usb" / "unmounted.png").string();
    // A path through a regular file cannot be examined either.
    write_file(dir / "blocker", "x");
    CaptureRecord blocked = plain_record("blocked");
    // Here the system answers that a part of the path is not a folder, which says nothing about
    // whether the capture was deleted.
    blocked.file_path = (dir / "blocker" / "blocked.png").string();
    store({unmounted, blocked});
    const std::string before = read_file(index_path());
    EXPECT_TRUE(capture_present(app, "unmounted"));
    EXPECT_TRUE(capture_present(app, "blocked"));
    // Comparing the bytes shows that neither record was dropped or altered.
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
    // The cloud copy does not hold the entry back: a deletion removes the record whole, unlike a
    // presence question that finds the file gone.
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
    // There is no record to take a path from, so the error carries none.
    EXPECT_EQ(again.error().path, std::nullopt);
}

// A record whose file is a link (or has a second name) can leave History: deleting it removes
// that name only, and the file behind it keeps its bytes.
TEST_F(CatalogOperations, DeleteOfALinkedRecordRemovesTheLinkAndKeepsItsTarget) {
    const fs::path target = dir / "documents" / "notes.txt";
    write_file(target, "the user's notes");
    const fs::path day = data() / "captures" / "2025-01-02";
    struct Case {
        std::string id;
        std::function<void(const fs::path&)> make;
    };
    // A symbolic link is a file of its own that names another. A hard link is a second name for
    // the same bytes, which stay as long as one name is left. Removing the name is enough in both
    // cases.
    const Case cases[] = {
        {"linked", [&](const fs::path& at) { fs::create_symlink(target, at); }},
        {"second-name", [&](const fs::path& at) { fs::create_hard_link(target, at); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        CaptureRecord record = plain_record(c.id);
        record.file_path = (day / (c.id + ".png")).string();
        fs::create_directories(day);
        c.make(record.file_path);
        store({record});
        // Presence follows the link to a regular file, so such a record is not dropped on its own
        // and needs the deletion.
        EXPECT_TRUE(capture_present(app, c.id));
        ASSERT_TRUE(delete_capture(app, c.id));
        // Asks about the link itself; following it would give the target's state, and the target
        // is meant to be there still.
        EXPECT_FALSE(fs::exists(fs::symlink_status(record.file_path)));
        EXPECT_EQ(read_file(target), "the user's notes");
        EXPECT_TRUE(stored().empty());
    }
}

// A thumbnail is written over a link at its name, never through it.
TEST_F(CatalogOperations, AThumbnailNeverWritesThroughALinkAtItsName) {
    const fs::path target = dir / "documents" / "notes.txt";
    write_file(target, "the user's notes");
    fs::create_directories(data() / "thumbnails");
    fs::create_symlink(target, data() / "thumbnails" / "cap.png");
    // The smallest frame, one pixel of four bytes. The creation time "t" is accepted as it is,
    // since indexing stores the text without needing it to be a time.
    ASSERT_TRUE(index_image_capture(app, "cap", (dir / "cap.png").string(), "t",
                                    CaptureSource::Region, CapturedFrame{{1, 2, 3, 4}, 1, 1},
                                    std::nullopt));
    EXPECT_EQ(read_file(target), "the user's notes");
    // The name now holds a regular file of its own, so the link was replaced and the picture did
    // not go to the notes.
    EXPECT_FALSE(fs::is_symlink(data() / "thumbnails" / "cap.png"));
    EXPECT_EQ(stored().at(0).thumbnail_path, (data() / "thumbnails" / "cap.png").string());
}

TEST_F(CatalogOperations, DeleteOfAFileAlreadyGoneSucceedsQuietly) {
    const CaptureRecord record = record_with_file("a", false);
    store({record});
    // The record still names the file. Its absence is what the deletion wanted anyway, so it
    // counts as success and leaves no error in the log.
    fs::remove(record.file_path);
    ASSERT_TRUE(delete_capture(app, "a"));
    EXPECT_FALSE(logged("ERROR"));
    EXPECT_TRUE(stored().empty());
}

// Holds a capture's file in a folder the user running the deletion may not change.
void lock_folder_of(const std::string& file) {
    // Removing a file needs write permission on its folder, not on the file. The folder is given
    // back to the user running the tests first, because an owner could simply change the mode
    // again.
    const fs::path folder = fs::path(file).parent_path();
    ::lchown(folder.c_str(), ::geteuid(), ::getegid());
    ::chmod(folder.c_str(), 0555);
}

TEST_F(CatalogOperations, DeleteReportsAFileItCouldNotDelete) {
    CaptureRecord record = record_with_file("a");
    store({record});
    // Hands over the whole temporary folder, so the other user can rewrite the catalog and remove
    // the thumbnail. The capture's folder is locked after this, or the handing over would undo it.
    test::hand_to_unprivileged_user(dir.path());
    lock_folder_of(record.file_path);
    // The deletion runs as a user whom permissions bind, since they do not stop the superuser. The
    // result is boiled down to one flag inside the call; error 13 is the system's "permission
    // denied".
    const bool ran = test::as_unprivileged_user([&] {
        const auto deleted = delete_capture(app, "a");
        return !deleted && deleted.error().code == ErrorCode::Unknown &&
               deleted.error().path == record.file_path &&
               deleted.error().detail.find("os error 13") != std::string::npos;
    });
    ::chmod(fs::path(record.file_path).parent_path().c_str(), 0755);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(fs::exists(record.file_path));
    EXPECT_TRUE(logged("[catalog] could not delete " + record.file_path + ": "));
    EXPECT_FALSE(logged("[catalog] deleted a"));
    EXPECT_TRUE(stored().empty());  // the record stays removed
    // One file that cannot be deleted does not stop the rest: the thumbnail, in another folder, is
    // still removed.
    EXPECT_FALSE(fs::exists(*record.thumbnail_path));
}

TEST_F(CatalogOperations, RemoveLocalCopyKeepsACloudOnlyEntry) {
    CaptureRecord with_thumbnail = record_with_file("a");
    with_thumbnail.cloud = CloudCopy{"up", "https://k.example/s", std::nullopt, "https://t"};
    // Has neither a thumbnail nor a cloud copy, so the call must cope with both missing.
    CaptureRecord without_thumbnail = record_with_file("b", false);
    store({with_thumbnail, without_thumbnail});

    const auto updated = remove_local_copy(app, "a");
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->file_path, "");
    // The local thumbnail goes with the file, while the cloud copy is kept whole, its fourth field
    // included.
    EXPECT_EQ(updated->thumbnail_path, std::nullopt);
    EXPECT_EQ(updated->cloud, with_thumbnail.cloud);
    EXPECT_FALSE(fs::exists(with_thumbnail.file_path));
    EXPECT_FALSE(fs::exists(*with_thumbnail.thumbnail_path));
    // The record returned is the one written to the file, so a caller can pass it on without
    // reading the catalog again.
    EXPECT_EQ(stored()[0], *updated);

    const auto second = remove_local_copy(app, "b");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->thumbnail_path, std::nullopt);
    EXPECT_EQ(second->file_path, "");
    EXPECT_EQ(remove_local_copy(app, "c").error().code, ErrorCode::NotInIndex);
}

TEST_F(CatalogOperations, RemoveLocalCopyReportsAFileItCouldNotDelete) {
    CaptureRecord record = record_with_file("a");
    store({record});
    test::hand_to_unprivileged_user(dir.path());
    lock_folder_of(record.file_path);
    const bool ran = test::as_unprivileged_user([&] {
        const auto updated = remove_local_copy(app, "a");
        return !updated && updated.error().code == ErrorCode::Unknown &&
               updated.error().path == record.file_path;
    });
    ::chmod(fs::path(record.file_path).parent_path().c_str(), 0755);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(fs::exists(record.file_path));
    // The path is cleared in the catalog even though the file is still there: the record is
    // changed whether or not the file can be removed, and the error reports the file.
    EXPECT_EQ(stored()[0].file_path, "");
}

TEST_F(CatalogOperations, RecordCloudCopySetsAndClears) {
    store({plain_record("a")});
    const CloudCopy copy{"up", "https://k.example/s", "2030-01-01T00:00:00Z", std::nullopt};
    EXPECT_EQ(record_cloud_copy(app, "a", copy)->cloud, copy);
    EXPECT_EQ(stored()[0].cloud, copy);
    // Passing no copy clears the field, so one function serves for both setting and removing.
    EXPECT_EQ(record_cloud_copy(app, "a", std::nullopt)->cloud, std::nullopt);
    EXPECT_EQ(stored()[0].cloud, std::nullopt);
    EXPECT_EQ(record_cloud_copy(app, "b", copy).error().code, ErrorCode::NotInIndex);
}

TEST_F(CatalogOperations, UnreadableCatalogIsLeftAloneByChangesToRecordsItCannotSee) {
    // Cut off in the middle of a record. It reads as a catalog without records, so "a" cannot be
    // found although its id can be seen in the bytes.
    write_file(index_path(), "[{\"id\":\"a\"");
    const auto favorite = set_capture_favorite(app, "a", true);
    ASSERT_FALSE(favorite);
    EXPECT_EQ(favorite.error().code, ErrorCode::NotInIndex);
    // The change stopped at the missing record, before any save, so the damaged text is still in
    // place.
    EXPECT_EQ(read_file(index_path()), "[{\"id\":\"a\"");
    EXPECT_TRUE(logged("[catalog] " + index_path().string() + " is unreadable (EOF while"));
    EXPECT_TRUE(logged("); rebuilding from disk"));
}

TEST_F(CatalogFile, UnreadableCatalogIsKeptAsideOnceBeforeItIsReplaced) {
    // A byte order mark before an otherwise valid empty list. The reader does not skip it and
    // treats the whole file as damaged.
    const std::string broken = "\xEF\xBB\xBF[]";
    write_file(index_path(), broken);
    EXPECT_TRUE(stored().empty());
    EXPECT_TRUE(stored().empty());  // the same version is kept only once
    // The save is allowed because the damaged version has already been copied aside by the reads
    // above.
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

// Copies are named by the file's modification time; a second unreadable version with the same
// time gets a name of its own instead of being lost or taking the first one's.
TEST_F(CatalogFile, TwoUnreadableVersionsOfOneTimeAreBothKept) {
    // Set by hand on both versions, since the two files are written at different moments and would
    // otherwise differ in time.
    const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(1);
    const std::string first = "[{\"id\":";
    const std::string second = "[{\"id\":\"b\"";
    for (const std::string& broken : {first, second}) {
        write_file(index_path(), broken);
        fs::last_write_time(index_path(), stamp);
        // The read makes the copy; the save after it puts a sound catalog in place, which the next
        // round damages again.
        EXPECT_TRUE(stored().empty());
        store({plain_record("new")});
    }
    // A map keeps the names sorted. The plain name is the beginning of the one with "-2" added, so
    // it comes first and belongs to the version damaged first.
    std::map<std::string, std::string> asides;
    for (const auto& entry : fs::directory_iterator(data())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("captures.json.unreadable-")) {
            asides[name] = read_file(entry.path());
        }
    }
    ASSERT_EQ(asides.size(), 2u);
    EXPECT_EQ(asides.begin()->second, first);
    EXPECT_EQ(asides.begin()->first + "-2", std::next(asides.begin())->first);
    EXPECT_EQ(std::next(asides.begin())->second, second);
}

TEST_F(CatalogFile, SavesWholeThroughATemporaryFile) {
    store({});
    // Saving no records writes an empty list rather than an empty file, which would count as
    // damaged.
    EXPECT_EQ(read_file(index_path()), "[]");
    store({plain_record("a")});
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(data())) {
        names.push_back(entry.path().filename().string());
    }
    // The data folder holds the catalog and nothing else, so the temporary file is gone after a
    // successful save.
    EXPECT_EQ(names, std::vector<std::string>{"captures.json"});
    struct stat info {};
    ASSERT_EQ(::stat(index_path().c_str(), &info), 0);
    // The mask leaves just the permission bits. The catalog is open to its owner alone, and so is
    // the folder around it.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(data().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// Records whose texts need every kind of escape, or none, or are long enough that one record
// spans several of the writer's pieces.
CaptureRecord record_with_texts(const std::string& id, const std::string& title,
                                const std::string& path) {
    CaptureRecord record;
    record.id = id;
    record.file_path = path;
    record.title = title;
    record.created_at = "2025-01-02T03:04:05.006+02:00";
    record.width = 1920;
    record.height = 1080;
    return record;
}

// The fields vary with the index so that they mix: 0 is a favourite and a video with a cloud copy,
// 1 has none of these, 15 is a video with a cloud copy but no favourite. As 2, 3 and 5 share no
// factor, 30 records in a row hold each combination.
std::vector<CaptureRecord> catalog_of(size_t count, const std::string& title) {
    std::vector<CaptureRecord> records;
    for (size_t i = 0; i < count; ++i) {
        CaptureRecord record = record_with_texts("capture-" + std::to_string(i), title,
                                                 "/home/u/Pictures/" + std::to_string(i) + ".png");
        record.favorite = i % 2 == 0;
        if (i % 3 == 0) {
            record.cloud = CloudCopy{"up-" + std::to_string(i), "https://k.example/s/1",
                                     std::nullopt, "https://k.example/t/1"};
        }
        // Videos have a duration and no title, so the optional fields are both present and absent
        // across the list.
        if (i % 5 == 0) {
            record.kind = CaptureKind::Video;
            record.duration_seconds = i;
            record.title.reset();
        }
        records.push_back(std::move(record));
    }
    return records;
}

// The pretty text of an independent writer: each record's compact text re-indented by the JSON
// library, which breaks lines, indents and escapes as the catalog's form does.
std::string reference_text(const std::vector<CaptureRecord>& records) {
    // The ordered type keeps each record's keys in the order written; with sorted keys the texts
    // could not match byte for byte.
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const CaptureRecord& record : records) {
        array.push_back(nlohmann::ordered_json::parse(json_text(record)));
    }
    return array.dump(2);
}

TEST_F(CatalogFile, TheFileWrittenPieceByPieceHoldsTheWholeTextsBytes) {
    // Covers an empty list, empty texts, letters of several bytes, characters that need escapes,
    // broken UTF-8, one text longer than three pieces and a long list. The zero byte is added as a
    // character of its own, since inside the literal it would end the text.
    const std::vector<std::vector<CaptureRecord>> catalogs = {
        {},
        {record_with_texts("a", "", "")},
        {record_with_texts("ünïcödé-日本-😀", "quote \" backslash \\ slash / tab \t",
                           "/home/Иван/снимок.png")},
        {record_with_texts("controls", std::string("\b\f\n\r\x01\x1f\x7f nul:") + '\0',
                           "/tmp/x.png")},
        {record_with_texts("bad-utf8", "\xff\xfe cut \xe6\x97", "/tmp/\xc3.png")},
        {record_with_texts("long", std::string(3 * FileOutput::kPiece, 'x') + "é", "/tmp/l.png")},
        catalog_of(5000, "Quarterly figures \"draft\" – ünïcödé"),
    };
    for (const auto& records : catalogs) {
        SCOPED_TRACE(records.empty() ? std::string("none") : records.front().id);
        store(records);
        const std::string written = read_file(index_path());
        // The first comparison shows that writing in pieces loses nothing against the text built
        // at once; the second holds both against a writer that shares no layout code with them.
        EXPECT_EQ(written, serialize_catalog(records));
        EXPECT_EQ(written, reference_text(records));
        const auto read = parse_catalog(written);
        ASSERT_TRUE(read);
        // Just the number is compared, because bytes that were not UTF-8 have been replaced in the
        // file and do not come back as they were.
        EXPECT_EQ(read->size(), records.size());
    }
}

// The file size limit stops the write in its second piece, as a full disk would.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &before_);
        // By default this signal ends the process. When it is ignored, the write returns an error,
        // which is the case under test.
        previous_handler_ = ::signal(SIGXFSZ, SIG_IGN);  // the write fails instead
        // Lowers the soft limit and leaves the hard one, so that the destructor may raise it again
        // without special rights.
        const rlimit limited{bytes, before_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &before_);
        ::signal(SIGXFSZ, previous_handler_);
    }

  private:
    // The limit and the handler belong to the whole process, so what was there before is kept here
    // and put back when the object goes.
    rlimit before_{};
    sighandler_t previous_handler_ = SIG_DFL;
};

TEST_F(CatalogFile, AWriteThatFailsMidwayLeavesTheOldCatalogWhole) {
    const std::vector<CaptureRecord> old_records = catalog_of(10, "old");
    store(old_records);
    const std::string old_bytes = read_file(index_path());
    const std::vector<CaptureRecord> larger = catalog_of(20'000, "new");
    // Makes sure that the new catalog is long enough for the limit to fall inside it, whatever the
    // size of a piece.
    ASSERT_GT(serialize_catalog(larger).size(), 2 * FileOutput::kPiece);
    // Declared outside the block so that the result outlives the limit. The checks below then run
    // with the old limit back in place.
    Result<void, std::string> saved;
    {
        // One and a half pieces: the first fits whole and the second is cut, so the write fails
        // after some of the data has gone out.
        const FileSizeLimit limit(FileOutput::kPiece + FileOutput::kPiece / 2);
        saved = save_catalog(app, larger);
    }
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("File too large"), std::string::npos) << saved.error();
    EXPECT_EQ(read_file(index_path()), old_bytes);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(data())) {
        names.push_back(entry.path().filename().string());
    }
    // The half-written temporary file was cleaned up after the failure, and the old catalog was
    // not touched at any point.
    EXPECT_EQ(names, std::vector<std::string>{"captures.json"});
    EXPECT_EQ(stored(), old_records);
}

TEST_F(CatalogFile, ChangesMadeByOtherProgramsAreSeen) {
    store({plain_record("a")});
    EXPECT_EQ(ids_of(stored()), std::vector<std::string>{"a"});
    // Three kinds of change follow, each after a read that could have been remembered: the file
    // rewritten in place, another file renamed over it, and the file removed. The last one gives
    // an empty list, not the records read before.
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
    // The path leads through a regular file, so the data folder cannot be made and the save fails
    // before there is anything to write.
    app.folders.data = dir / "blocker" / "data";
    const auto saved = save_catalog(app, {});
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("os error"), std::string::npos);
}

// A failed read holds back the saves that would replace the file it could not read, and no
// other: the refusal a thread keeps must not stop it saving another data folder's catalog.
TEST_F(CatalogFile, AnUnreadableCatalogHoldsBackTheSavesOfThatCatalogOnly) {
    fs::create_directories(index_path());  // a folder where the file should be
    App other;
    other.folders.data = dir / "other";
    // This failed read is what sets up the refusal, and it happens on the thread that then saves
    // the other catalog.
    EXPECT_TRUE(stored().empty());
    const auto saved_elsewhere = save_catalog(other, {plain_record("b")});
    ASSERT_TRUE(saved_elsewhere) << saved_elsewhere.error();
    EXPECT_EQ(ids_of(load_catalog(other)), std::vector<std::string>{"b"});
    // Reads the first catalog again after the work on the other one; its own save must then still
    // be refused.
    EXPECT_TRUE(stored().empty());
    EXPECT_FALSE(save_catalog(app, {plain_record("a")}));
    // The folder was not removed or replaced to make room for the file.
    EXPECT_TRUE(fs::is_directory(index_path()));
}

CapturedFrame small_frame() {
    return CapturedFrame{std::vector<uint8_t>(2 * 2 * 4, 0x7f), 2, 2};
}

// A catalog that cannot be parsed is kept aside, so new captures go on being indexed.
TEST_F(CatalogFile, DamagedContentIsKeptAsideAndCapturesGoOn) {
    // An empty file, a lone string with a bad byte, a list cut after 30 bytes, bad bytes in an id
    // and in a path, and lists nested 200 deep. The last one is well-formed JSON, yet it is no
    // catalog.
    const std::string contents[] = {
        "",
        "\x22\xFF\x22",
        serialize_catalog({plain_record("a")}).substr(0, 30),
        "[{\"id\":\"\xFF\",\"filePath\":\"/f\",\"width\":1,\"height\":2,\"createdAt\":\"t\","
        "\"source\":\"screen\"}]",
        "[{\"id\":\"a\",\"filePath\":\"/tmp/\xC3(.png\",\"width\":1,\"height\":2,\"createdAt\":"
        "\"t\",\"source\":\"screen\"}]",
        std::string(200, '[') + std::string(200, ']'),
    };
    for (const std::string& content : contents) {
        SCOPED_TRACE(content);
        // Clears the folder for each content, or the copies kept in earlier rounds would be
        // counted again.
        fs::remove_all(data());
        fs::create_directories(data());
        write_file(index_path(), content);
        EXPECT_TRUE(list_captures(app, 0, std::nullopt).items.empty());
        ASSERT_TRUE(index_image_capture(app, "new", "/tmp/new.png", "t", CaptureSource::Region,
                                        small_frame(), std::nullopt));
        // The new catalog holds the new capture alone; what the damaged file had is found in the
        // copy.
        EXPECT_EQ(ids_of(stored()), std::vector<std::string>{"new"});
        std::vector<std::string> kept;
        for (const auto& entry : fs::directory_iterator(data())) {
            if (entry.path().filename().string().starts_with("captures.json.unreadable-")) {
                kept.push_back(read_file(entry.path()));
            }
        }
        // Exactly one copy with the same bytes, even though the catalog was read several times.
        // This holds for the empty file too.
        EXPECT_EQ(kept, std::vector<std::string>{content});
    }
}

// A catalog that cannot be parsed is parsed and logged once, not at every History call, until
// it changes; the user is told once, with the kept copy's path, through the first listing.
TEST_F(CatalogFile, AnUnparsableCatalogIsParsedOnceAndToldOnce) {
    test::FakeShell shell;
    app.shell = &shell;
    std::string damaged = serialize_catalog({plain_record("a"), plain_record("b")});
    // A raw control byte is not allowed anywhere in JSON, neither inside a string nor between
    // values, so the text is damaged wherever its middle falls.
    damaged.insert(damaged.size() / 2, "\x01");
    write_file(index_path(), damaged);
    // Nine calls of three kinds, all of which need the records, and still one line in the log and
    // one event below.
    for (int call = 0; call < 3; ++call) {
        EXPECT_TRUE(list_captures(app, 0, std::nullopt).items.empty());
        EXPECT_FALSE(capture_present(app, "a"));
        EXPECT_FALSE(set_capture_favorite(app, "a", true));
    }
    EXPECT_EQ(log_count(" is unreadable ("), 1u);
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(data())) {
        if (entry.path().filename().string().starts_with("captures.json.unreadable-")) {
            kept.push_back(entry.path());
        }
    }
    ASSERT_EQ(kept.size(), 1u);
    const auto events = shell.emitted();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, kCaptureErrorEvent);
    EXPECT_EQ(events[0].payload["code"], "unknown");
    EXPECT_EQ(events[0].payload["path"], kept[0].string());
    // The path is also part of the readable text, so it reaches a user who sees just the message.
    EXPECT_NE(events[0].payload["detail"].get<std::string>().find(kept[0].string()),
              std::string::npos);
    // Listing, asking and the failed favourite wrote nothing, so the damaged file is still what it
    // was.
    EXPECT_EQ(read_file(index_path()), damaged);

    // Another damaged version is read, logged and told again; a save then replaces it.
    write_file(index_path(), damaged + " x");
    EXPECT_TRUE(list_captures(app, 0, std::nullopt).items.empty());
    EXPECT_EQ(log_count(" is unreadable ("), 2u);
    EXPECT_EQ(shell.emitted().size(), 2u);
    store({plain_record("new")});
    EXPECT_EQ(ids_of(list_captures(app, 0, std::nullopt).items), std::vector<std::string>{"new"});
    // The sound catalog brings no new notice, and the old one is not repeated.
    EXPECT_EQ(shell.emitted().size(), 2u);
    // The fake shell is local to this test and is gone before the fixture's app, so the pointer is
    // taken back.
    app.shell = nullptr;
}

// The notice of a damaged catalog is told to the handle whose catalog it is, and to no other
// handle's History (one process can hold several, as the tests do).
TEST_F(CatalogFile, ADamagedCatalogsNoticeGoesToItsOwnHistoryOnly) {
    std::string damaged = serialize_catalog({plain_record("a")});
    damaged.insert(damaged.size() / 2, "\x01");
    write_file(index_path(), damaged);
    // The damage is found here while no shell is set, so the notice has to wait. The other
    // handle's listing comes next and must not pick it up.
    EXPECT_TRUE(load_catalog(app).empty());

    test::FakeShell other_shell;
    App other;
    other.folders.data = dir / "other-data";
    other.shell = &other_shell;
    EXPECT_TRUE(list_captures(other, 0, std::nullopt).items.empty());
    EXPECT_TRUE(other_shell.emitted().empty());

    test::FakeShell shell;
    app.shell = &shell;
    // With a shell in place, the waiting notice is delivered by the first listing of its own
    // catalog, although the damage was found by an earlier read.
    EXPECT_TRUE(list_captures(app, 0, std::nullopt).items.empty());
    ASSERT_EQ(shell.emitted().size(), 1u);
    EXPECT_EQ(shell.emitted()[0].event, kCaptureErrorEvent);
    app.shell = nullptr;
}

// What cannot be read at all (or copied) is never replaced: every save says why.
TEST_F(CatalogFile, WhatCannotBeReadIsNeverReplaced) {
    for (const auto& c : test::kUnreadableCases) {
        // Some kinds cannot be made wherever the tests run, and these are passed over rather than
        // reported as failures.
        if (!test::can_make(c.kind)) {
            continue;
        }
        SCOPED_TRACE(c.name);
        fs::remove_all(data());
        fs::create_directories(data());
        test::make_unreadable(index_path(), c.kind, kCatalogFileLimit);
        // A description of whatever stands at the path, as it may be something whose bytes cannot
        // be read. It is compared again after the attempts to write.
        const std::string before = test::what_is_at(index_path());

        EXPECT_TRUE(list_captures(app, 0, std::nullopt).items.empty());
        EXPECT_TRUE(logged("[catalog] could not read the index: " + index_path().string() + ": " +
                           std::string(c.reason)));
        const auto indexed = index_image_capture(
            app, "new", "/tmp/new.png", "t", CaptureSource::Region, small_frame(), std::nullopt);
        ASSERT_FALSE(indexed);
        // The error names both the file and the reason, so the message is of use without the log.
        EXPECT_NE(indexed.error().find(index_path().string()), std::string::npos);
        EXPECT_NE(indexed.error().find(c.reason), std::string::npos) << indexed.error();
        // No record could be read, so there is none to change, and the answer is the missing
        // record rather than the failed read.
        EXPECT_EQ(set_capture_favorite(app, "new", true).error().code, ErrorCode::NotInIndex);
        EXPECT_EQ(test::what_is_at(index_path()), before);
    }
}

TEST_F(CatalogFile, AnUnparsableFileWhoseCopysNameIsTakenIsKeptUnderTheNextName) {
    fs::create_directories(data());
    write_file(index_path(), "[");
    // The copy's name is made from the file's modification time, so that time is set to a known
    // value from which the test can work out the name.
    const struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, index_path().c_str(), times, 0), 0);
    fs::path aside = index_path();
    // Added with += so that it becomes part of the file's name; the / operator would start a new
    // path element. The time is the local one down to milliseconds, from the same second as set
    // above.
    aside += ".unreadable-" + format_local_time("%Y%m%d-%H%M%S-%3f",
                                                std::chrono::system_clock::from_time_t(1700000000));
    fs::create_directories(aside);  // takes the copy's name
    EXPECT_TRUE(stored().empty());
    // Allowed, since the damaged text was kept under another name; had no copy been possible, the
    // save would have been held back.
    ASSERT_TRUE(save_catalog(app, {plain_record("new")}));
    EXPECT_TRUE(fs::is_directory(aside));
    // The next free name has "-2" added, and the folder that took the first name is left as it is.
    EXPECT_EQ(read_file(aside.string() + "-2"), "[");
    EXPECT_EQ(ids_of(stored()), std::vector<std::string>{"new"});
}

// A save replaces a link at "captures.json" with the catalog itself: the file the link named,
// wherever it is, keeps its bytes.
TEST_F(CatalogFile, ALinkedCatalogIsReadButNeverWrittenThrough) {
    const fs::path target = dir / "elsewhere.json";
    const std::string outside = serialize_catalog({plain_record("a")});
    write_file(target, outside);
    fs::create_directories(data());
    fs::create_symlink(target, index_path());
    // Reading follows the link, so the records of the file elsewhere are used.
    EXPECT_EQ(ids_of(stored()), std::vector<std::string>{"a"});
    ASSERT_TRUE(set_capture_favorite(app, "a", true));
    // The new catalog takes the link's place in the data folder, so later changes no longer have
    // anything to do with the file elsewhere.
    EXPECT_FALSE(fs::is_symlink(index_path()));
    EXPECT_TRUE(parse_catalog(read_file(index_path()))->front().favorite);
    EXPECT_EQ(read_file(target), outside);
}

}  // namespace
}  // namespace kestrova
