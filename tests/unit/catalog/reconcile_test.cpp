/*
 * Runs the start-up reconciliation of the catalog over real files in the fixture's folders and
 * checks which records it drops, adopts and keeps. A typical test writes PNG files into a day
 * folder or MP4 files into the recordings folder, sometimes stores records first, then calls
 * reconcile() and reads the outcome through stored(), ids() and the log. Files and records must be
 * in place before the run, because one run compares the two sides and then ends. Two tests go
 * through the start-up thread's functions instead, and a separate one checks the text of a file's
 * modification time.
 */
#include "catalog/reconcile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <regex>
#include <thread>

#include "catalog/capture_files.h"
#include "catalog/captures_in_flight.h"
#include "catalog/catalog.h"
#include "catalog/video_files.h"
#include "catalog_fixture.h"
#include "mp4_bytes.h"
#include "png/png.h"
#include "support/unprivileged.h"
#include "system/tasks.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Adds to CatalogTest the two places where the reconciliation looks for files, and short ways to
// fill them, run it and read the outcome.
class Reconciliation : public test::CatalogTest {
  protected:
    // Day folders lie directly under captures. A picture in captures itself, or in a folder below
    // a day folder, is not adopted.
    fs::path day() const { return data() / "captures" / "2025-01-02"; }
    fs::path recordings() const { return dir / "Pictures" / "Kestrova"; }

    // The lambda holds its own copy of the path, so it stays valid after this call and does not
    // refer back to the fixture.
    RecordingFolderResolver resolver() const {
        return [folder = recordings()] { return std::optional<fs::path>(folder); };
    }

    // Writes a real PNG, since adoption decodes the file. The frame takes four bytes a pixel, so
    // the default 3 by 2 needs 24, and the product is computed in 64 bits. A failed ASSERT in here
    // leaves only this helper: the calling test goes on without the file.
    static void write_png(const fs::path& path, uint32_t width = 3, uint32_t height = 2) {
        const CapturedFrame frame{std::vector<uint8_t>(uint64_t{width} * height * 4, 200), width,
                                  height};
        const auto png = encode_png(frame, CompressionChoice::Fast);
        ASSERT_TRUE(png);
        write_file(path, std::string(png->begin(), png->end()));
    }

    // The number of records afterwards, or -1 after reporting the failure.
    static long total(const Result<size_t, std::string>& result) {
        if (!result) {
            // ADD_FAILURE and not an ASSERT, because the ASSERT macros return without a value and
            // cannot stand in a function that returns long.
            ADD_FAILURE() << result.error();
            return -1;
        }
        return static_cast<long>(*result);
    }

    Result<size_t, std::string> reconcile() { return reconcile_catalog(app, resolver()); }

    // Keeps the stored order, so comparing with a list also checks the order of the records.
    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (const CaptureRecord& record : stored()) {
            out.push_back(record.id);
        }
        return out;
    }
};

// What only looks like a capture or a recording by its name (a FIFO, a link to a device) is
// passed over without being opened for reading, so the reconciliation cannot stall on it.
TEST_F(Reconciliation, PassesOverWhatIsNotARegularFile) {
    write_png(day() / "capture-20250102-030405-006.png");
    // Opening a FIFO for reading normally waits for a writer, and none comes here. A read of
    // /dev/zero never reaches an end. Either would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((day() / "capture-20250102-030405-007.png").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", day() / "capture-20250102-030405-008.png");
    fs::create_directories(recordings());
    ASSERT_EQ(::mkfifo((recordings() / "video-20250102-030405.mp4").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", recordings() / "video-20250102-030406.mp4");
    EXPECT_EQ(total(reconcile()), 1);
    EXPECT_EQ(ids(), std::vector<std::string>{"capture-20250102-030405-006"});
    // The FIFO with a recording's name gets the same log line as a recording without its movie
    // box.
    EXPECT_TRUE(logged("video-20250102-030405.mp4 is not a finished MP4; left alone"));
}

// Every record the start-up adds is one History can delete, open, reveal and upload: a picture
// of any name in a day folder, a recording of any "video-" name. A link is not adopted, in a day
// folder or in the save folder, whatever it points at: History acts on no link.
TEST_F(Reconciliation, AdoptsOnlyWhatHistoryActsOn) {
    // Lies outside both captures and the save folder. The targets written here are good files, so
    // being a link is the only reason to refuse the four links below.
    const fs::path elsewhere = dir / "elsewhere";
    write_png(day() / "capture-20250102-030405-006.png");
    write_png(day() / "holiday.png");
    write_png(elsewhere / "beach.png");
    fs::create_symlink(elsewhere / "beach.png", day() / "beach.png");
    fs::create_symlink(elsewhere / "beach.png", day() / "capture-20250102-030405-007.png");
    write_file(recordings() / "video-clip.mp4", test::mp4::finished_mp4(3, 640, 480));
    write_file(elsewhere / "film.mp4", test::mp4::finished_mp4(3, 640, 480));
    fs::create_symlink(elsewhere / "film.mp4", recordings() / "video-film.mp4");
    fs::create_symlink(elsewhere / "film.mp4", recordings() / "video-20250102-030405.mp4");

    // Seven entries carry a fitting extension: the three regular files are adopted, the four links
    // are not.
    ASSERT_EQ(total(reconcile()), 3);
    EXPECT_EQ(ids(),
              (std::vector<std::string>{"capture-20250102-030405-006", "holiday", "video-clip"}));
    for (const CaptureRecord& record : stored()) {
        // An error means that the path is refused as not the program's own. A value other than
        // Present means that it is accepted but the file is not there. Both fail the test.
        const auto own = own_capture_file(app, record.file_path);
        EXPECT_TRUE(own && *own == OwnFile::Present)
            << record.file_path << ": " << (own ? "missing" : own.error());
    }
}

TEST_F(Reconciliation, AdoptsStrayCapturesInNameOrder) {
    // The later name is written first, so the order checked below cannot come from the order of
    // writing.
    write_png(day() / "capture-20250102-030405-006.png");
    write_png(day() / "capture-20250102-010000-000.png", 1280, 720);
    write_png(day() / "holiday.png");
    write_png(data() / "captures" / "capture-loose.png");  // not in a day folder
    write_png(day() / "capture-20250102-090000-000.PNG");  // the extension in capitals
    write_png(day() / "deeper" / "capture-deeper.png");    // two levels down
    write_file(day() / "notes.txt", "x");
    // For std::filesystem a leading dot belongs to the stem, so ".png" has an empty extension and
    // does not count as a PNG.
    write_file(day() / ".png", "no stem, no extension");

    // Called as a plain function on the test's own thread, so all its work is done when it returns
    // and no waiting is needed.
    catalog_startup_thread(app, resolver());

    const auto records = stored();
    ASSERT_EQ(ids(), (std::vector<std::string>{"capture-20250102-010000-000",
                                               "capture-20250102-030405-006", "holiday"}));
    // A timed name gives the time: 20250102-030405-006 becomes 2025-01-02T03:04:05.006, with no
    // UTC offset. "holiday" holds no time, so its text is checked by form only: a date and time
    // with an optional fraction and a required offset.
    EXPECT_EQ(records[0].created_at, "2025-01-02T01:00:00.000");
    EXPECT_EQ(records[1].created_at, "2025-01-02T03:04:05.006");
    EXPECT_TRUE(
        std::regex_match(records[2].created_at,
                         std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?[+-]\d\d:\d\d)")))
        << records[2].created_at;
    // The three adopted pictures get the same source and kind, whatever their names. Adoption also
    // makes the thumbnail, which is named after the id.
    for (const CaptureRecord& record : records) {
        EXPECT_EQ(record.source, CaptureSource::Screen);
        EXPECT_EQ(record.kind, CaptureKind::Image);
        EXPECT_EQ(record.file_path, (day() / (record.id + ".png")).string());
        EXPECT_EQ(record.thumbnail_path, (data() / "thumbnails" / (record.id + ".png")).string());
        EXPECT_TRUE(fs::exists(*record.thumbnail_path));
    }
    // The size is read from the picture itself, as nothing in the name tells 1280 by 720.
    EXPECT_EQ(records[0].width, 1280u);
    EXPECT_EQ(records[0].height, 720u);
    EXPECT_TRUE(logged("[catalog] reconciled: 0 dropped, 3 adopted, 3 total"));
    EXPECT_TRUE(logged("[catalog] 3 captures indexed"));
}

// The mark must be set before the file appears and cleared only after the capture has stored its
// record. In between, the file has no record and would look like a stray: adopting it would record
// the source as Screen, where the capture says Window.
TEST_F(Reconciliation, APictureACaptureIsStillIndexingIsLeftToItsCapture) {
    const fs::path file = day() / "capture-20250102-030405-006.png";
    // In place, its capture waiting for the catalog that the reconciliation holds.
    begin_capture_in_flight(file);
    write_png(file);
    EXPECT_EQ(total(reconcile()), 0);

    const CapturedFrame frame{std::vector<uint8_t>(3 * 2 * 4, 200), 3, 2};
    ASSERT_TRUE(index_image_capture(app, "capture-20250102-030405-006", file.string(),
                                    "2025-01-02T03:04:05.006+02:00", CaptureSource::Window, frame,
                                    "title"));
    end_capture_in_flight(file);
    // The mark is gone now, but the record already names the file, so the total stays at 1 and the
    // record is not replaced.
    EXPECT_EQ(total(reconcile()), 1);
    const auto records = stored();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].source, CaptureSource::Window);  // the capture's own record
    EXPECT_EQ(records[0].title, "title");
}

TEST_F(Reconciliation, AdoptsFinishedRecordingsAndLeavesUnfinishedOnes) {
    // finished_mp4 stores the duration as 95 * 1000 units at 1000 units a second, which must read
    // back as 95 seconds. Width and height stand in the upper 16 bits of their fields.
    write_file(recordings() / "video-20250102-030405.mp4", test::mp4::finished_mp4(95, 1920, 1080));
    write_file(recordings() / "video-clip.mp4", test::mp4::finished_mp4(3, 640, 480));
    write_file(recordings() / "video-20250102-040000.mp4", test::mp4::unfinished_mp4());
    // This file and the next are finished MP4s, so only their names keep them out: one has its
    // extension in capitals, the other lacks the "video-" prefix.
    write_file(recordings() / "video-20250102-050000.MP4", test::mp4::finished_mp4(1, 2, 2));
    write_file(recordings() / "other.mp4", test::mp4::finished_mp4(1, 2, 2));
    ASSERT_EQ(total(reconcile()), 2);

    // Keyed by id, so the checks below do not depend on the order of the records.
    std::map<std::string, CaptureRecord> by_id;
    for (const CaptureRecord& record : stored()) {
        by_id[record.id] = record;
    }
    ASSERT_EQ(by_id.size(), 2u);
    const CaptureRecord& named = by_id.at("video-20250102-030405");
    EXPECT_EQ(named.kind, CaptureKind::Video);
    EXPECT_EQ(named.duration_seconds, 95u);
    EXPECT_EQ(named.width, 1920u);
    EXPECT_EQ(named.height, 1080u);
    EXPECT_EQ(named.source, CaptureSource::Region);
    EXPECT_EQ(named.thumbnail_path, std::nullopt);
    // The timed name must give what video_created_at makes of it. "video-clip" holds no time, so
    // only the "T" between date and time is looked for.
    EXPECT_EQ(named.created_at, *video_created_at("video-20250102-030405"));
    EXPECT_TRUE(by_id.at("video-clip").created_at.find('T') != std::string::npos);
    EXPECT_TRUE(logged("[catalog] " + (recordings() / "video-20250102-040000.mp4").string() +
                       " is not a finished MP4; left alone"));
    EXPECT_TRUE(logged("[catalog] adopting recording video-clip"));
    EXPECT_TRUE(fs::exists(recordings() / "video-20250102-040000.mp4"));
}

// Five records, one for each case: the file is present; the file is deleted; there is no file and
// the cloud copy expired in 2000; the file is deleted but the cloud copy has no expiry; the file's
// folder does not exist. The second and third are dropped, which leaves 3.
TEST_F(Reconciliation, PrunesRecordsOfDeletedFilesAndASecondRunChangesNothing) {
    CaptureRecord kept = record_with_file("capture-20250102-030405-006");
    CaptureRecord deleted = record_with_file("deleted");
    fs::remove(deleted.file_path);
    CaptureRecord expired = plain_record("expired");
    expired.cloud = CloudCopy{"up", "s", "2000-01-01T00:00:00Z", std::nullopt};
    CaptureRecord cloud_kept = record_with_file("cloud-kept");
    fs::remove(cloud_kept.file_path);
    cloud_kept.cloud = CloudCopy{"up2", "s", std::nullopt, std::nullopt};
    // Neither media nor usb is created, as when a drive is not mounted. The missing file is then
    // no proof of a deletion, so the record stays.
    CaptureRecord unmounted = plain_record("unmounted");
    unmounted.file_path = (dir / "media" / "usb" / "unmounted.png").string();
    store({kept, deleted, expired, cloud_kept, unmounted});

    ASSERT_EQ(total(reconcile()), 3);
    EXPECT_EQ(ids(),
              (std::vector<std::string>{"capture-20250102-030405-006", "cloud-kept", "unmounted"}));
    // A record that lives on through its cloud copy loses its local path, while the cloud details
    // stay as they were.
    EXPECT_EQ(stored()[1].file_path, "");
    EXPECT_EQ(stored()[1].cloud, cloud_kept.cloud);
    EXPECT_TRUE(logged("[catalog] dropping deleted: file is gone and no live cloud copy"));
    EXPECT_TRUE(logged("[catalog] dropping expired: file is gone and no live cloud copy"));
    EXPECT_TRUE(logged("[catalog] reconciled: 2 dropped, 0 adopted, 3 total"));
    EXPECT_TRUE(fs::exists(*deleted.thumbnail_path));  // thumbnails of dropped records stay

    // The kept record's own file is not adopted again, and nothing is rewritten.
    const std::string before = read_file(index_path());
    struct stat first {};
    ::stat(index_path().c_str(), &first);
    // Marks the end of the first run's log, so the search below sees only the lines of the second
    // run.
    const size_t lines_before = log_text().size();
    ASSERT_EQ(total(reconcile()), 3);
    struct stat second {};
    ::stat(index_path().c_str(), &second);
    EXPECT_EQ(read_file(index_path()), before);
    // An index replaced by a new file would normally have another inode even with equal bytes, so
    // this catches a needless rewrite that comparing the contents would miss.
    EXPECT_EQ(first.st_ino, second.st_ino);
    EXPECT_EQ(log_text().find("reconciled", lines_before), std::string::npos);
}

// A recording's id is its file name without the extension, so adopting the second file would give
// two records one id. The known file exists elsewhere, so its record is not dropped either, and it
// must stay equal in every field.
TEST_F(Reconciliation, ARecordingNamedByAnExistingIdIsNotAdopted) {
    CaptureRecord known = plain_record("video-20250102-030405");
    known.file_path = (dir / "elsewhere.mp4").string();
    write_file(known.file_path, test::mp4::finished_mp4(1, 2, 2));
    store({known});
    write_file(recordings() / "video-20250102-030405.mp4", test::mp4::finished_mp4(9, 2, 2));
    ASSERT_EQ(total(reconcile()), 1);
    EXPECT_EQ(stored()[0], known);
}

// A day folder that is a link could hold any pictures of the user's: nothing in it is adopted,
// and it is skipped with one line.
TEST_F(Reconciliation, ALinkedDayFolderAdoptsNothing) {
    const fs::path elsewhere = dir / "holidays";
    // Both pictures would be adopted in a real day folder, so the link alone keeps them out.
    write_png(elsewhere / "capture-20250103-030405-006.png");
    write_png(elsewhere / "beach.png");
    write_png(day() / "capture-20250102-030405-006.png");
    fs::create_directory_symlink(elsewhere, data() / "captures" / "2025-01-03");
    ASSERT_EQ(total(reconcile()), 1);
    EXPECT_EQ(ids(), std::vector<std::string>{"capture-20250102-030405-006"});
    EXPECT_EQ(log_count("ERROR [catalog] skipped " + (data() / "captures" / "2025-01-03").string() +
                        ": it is a symbolic link"),
              1u);
}

// A loosely named recording adopted in the save folder, by this run or an earlier one, stays
// the program's own after the save folder changes: the reconciliation remembers the folder.
TEST_F(Reconciliation, TheSaveFolderIsRememberedForTheLooseRecordingsAdoptedThere) {
    CaptureRecord earlier = plain_record("video-clip");
    earlier.kind = CaptureKind::Video;
    earlier.file_path = (recordings() / "video-clip.mp4").string();
    write_file(earlier.file_path, test::mp4::finished_mp4(1, 2, 2));
    store({earlier});
    // A loose name in a folder not yet remembered is refused. The same path is accepted after the
    // run, although that run adopts nothing new: the existing record is enough for the folder to
    // be remembered.
    EXPECT_FALSE(own_capture_file(app, earlier.file_path));
    ASSERT_EQ(total(reconcile()), 1);
    EXPECT_TRUE(own_capture_file(app, earlier.file_path));
    // The same file name in another folder is still refused, so it is the folder that is
    // remembered and not the name.
    EXPECT_FALSE(own_capture_file(app, dir / "elsewhere" / "video-clip.mp4"));
}

TEST_F(Reconciliation, UndecodablePngIsLoggedAndSkipped) {
    write_file(day() / "broken.png", "not a png");
    write_png(day() / "good.png");
    ASSERT_EQ(total(reconcile()), 1);
    EXPECT_TRUE(logged("[catalog] could not adopt " + (day() / "broken.png").string() + ": "));
    EXPECT_EQ(ids(), std::vector<std::string>{"good"});
}

// A broken or looping link, or a day folder that cannot be listed, is skipped with one line:
// the other days are adopted and the records of deleted files pruned all the same.
TEST_F(Reconciliation, EntriesThatCannotBeUsedAreSkippedAndTheRestReconciled) {
    store({record_with_file("x"), plain_record("gone")});
    write_png(day() / "capture-20250102-030405-006.png");
    const fs::path captures = data() / "captures";
    const fs::path locked = captures / "2025-01-03";
    write_png(locked / "capture-20250103-030405-006.png");
    fs::create_symlink("nowhere", captures / "broken");
    fs::create_symlink("loop", captures / "loop");
    // Root can list a folder whatever its mode, so mode 0 locks nothing unless the run is made as
    // an ordinary user. That user needs the tree handed over first to be able to write the
    // catalog.
    test::hand_to_unprivileged_user(dir.path());
    ::chmod(locked.c_str(), 0);
    const bool ran = test::as_unprivileged_user([this] {
        const auto count = reconcile();
        // "gone" is dropped, "x" is kept and one capture is adopted: 2 records.
        return count && *count == 2;
    });
    ::chmod(locked.c_str(), 0700);
    EXPECT_TRUE(ran);
    EXPECT_EQ(ids(), (std::vector<std::string>{"x", "capture-20250102-030405-006"}));
    for (const char* entry : {"broken", "loop", "2025-01-03"}) {
        EXPECT_EQ(log_count("ERROR [catalog] skipped " + (captures / entry).string() + ": "), 1u)
            << entry;
    }
    EXPECT_FALSE(logged("reconcile failed"));
}

TEST_F(Reconciliation, AnUnreadableCatalogIsKeptAsideAndReplacedWhenFilesAreAdopted) {
    // Valid JSON, but the id is a number where a string is required, which makes the whole catalog
    // unreadable.
    write_file(index_path(), "[{\"id\": 1}]");
    write_png(day() / "capture-20250102-030405-006.png");
    ASSERT_EQ(total(reconcile()), 1);
    EXPECT_EQ(ids(), std::vector<std::string>{"capture-20250102-030405-006"});
    bool kept = false;
    for (const auto& entry : fs::directory_iterator(data())) {
        // Only the beginning of the name is matched, as the rest is not fixed. The old text must
        // be kept byte for byte.
        if (entry.path().filename().string().starts_with("captures.json.unreadable-")) {
            kept = read_file(entry.path()) == "[{\"id\": 1}]";
        }
    }
    EXPECT_TRUE(kept);
}

TEST_F(Reconciliation, WithoutARecordingFolderOnlyImagesAreLookedAt) {
    write_png(day() / "a.png");
    write_file(recordings() / "video-clip.mp4", test::mp4::finished_mp4(3, 640, 480));
    // A resolver that gives no folder and a null resolver must both work. The first run adopts
    // a.png, the second finds it already recorded; an adopted video would make the total 2.
    ASSERT_EQ(total(reconcile_catalog(app, [] { return std::optional<fs::path>(); })), 1);
    ASSERT_EQ(total(reconcile_catalog(app, nullptr)), 1);
}

TEST(FileModifiedTime, ShowsTheFractionOnlyWhenThereIsOne) {
    test::TempDir dir;
    write_file(dir / "f", "x");
    // utimensat takes the access time first and the modification time second; both get the same
    // value here.
    const auto set_time = [&](long seconds, long nanos) {
        const struct timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "f").c_str(), times, 0), 0);
    };
    const std::regex whole(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)");
    // 1700000000 is 28333333 * 60 + 20, so the seconds read :20 under any offset of whole minutes,
    // and the checks below hold in any such time zone.
    set_time(1700000000, 0);
    EXPECT_TRUE(std::regex_match(file_modified_rfc3339(dir / "f"), whole));
    // The fraction is written with three, six or nine digits, the fewest that hold it exactly:
    // 120000000 ns gives .120, 120500000 ns gives .120500 and 1 ns gives .000000001.
    set_time(1700000000, 120'000'000);
    EXPECT_NE(file_modified_rfc3339(dir / "f").find(":20.120"), std::string::npos);
    set_time(1700000000, 120'500'000);
    EXPECT_NE(file_modified_rfc3339(dir / "f").find(":20.120500"), std::string::npos);
    set_time(1700000000, 1);
    EXPECT_NE(file_modified_rfc3339(dir / "f").find(":20.000000001"), std::string::npos);
    EXPECT_FALSE(file_modified_rfc3339(dir / "missing").empty());
}

}  // namespace
}  // namespace kestrova

namespace kestrova {
namespace {

TEST_F(Reconciliation, TheStartUpThreadLooksInTheSaveFolderOfTheSettings) {
    // Set before the thread starts, since the save folder is worked out from app.
    app.folders.pictures = dir / "Pictures";  // no settings file: the default save folder
    write_file(recordings() / "video-20250102-030405.mp4", test::mp4::finished_mp4(2, 8, 8));
    TaskRuntime tasks;
    app.tasks = &tasks;
    ASSERT_TRUE(start_catalog_startup_thread(app, recording_folder_from_settings(app)));
    // Waits at most 200 * 50 ms = 10 s and stops as soon as the line appears. Running out of time
    // does not fail by itself: the expectations after the loop do that.
    for (int i = 0; i < 200 && !logged("[catalog] 1 captures indexed"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(logged("[catalog] adopting recording video-20250102-030405"));
    EXPECT_TRUE(logged("[catalog] 1 captures indexed"));
}

}  // namespace
}  // namespace kestrova
