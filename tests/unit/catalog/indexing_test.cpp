/*
 * Indexes made-up captures and checks what is then stored, logged or returned as an error. Each
 * test works on the fixture's `app` and data folder, calls the image or video indexing function,
 * and reads the outcome back through stored() or, in the kill test, by parsing the index file
 * itself. The /p and /v paths are plain strings that no test creates. The last two tests index
 * from several threads and from a forked child that gets killed; both read the catalog only after
 * the threads are joined or the child is reaped.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "catalog/catalog.h"
#include "catalog/thumbnail.h"
#include "catalog_fixture.h"
#include "system/private_files.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Four bytes a pixel, so a 2 x 2 frame holds 16 bytes, all 255. Widening the first factor makes
// the whole product 64-bit; in 32 bits a large frame would wrap.
CapturedFrame frame_of(uint32_t width, uint32_t height) {
    return CapturedFrame{std::vector<uint8_t>(uint64_t{width} * height * 4, 255), width, height};
}

class Indexing : public test::CatalogTest {};

TEST_F(Indexing, ImageRecordWithItsThumbnail) {
    ASSERT_TRUE(index_image_capture(app, "capture-1", "/p/capture-1.png",
                                    "2025-01-02T03:04:05+02:00", CaptureSource::Window,
                                    frame_of(1280, 720), "title"));
    const auto records = stored();
    ASSERT_EQ(records.size(), 1u);
    CaptureRecord expected;
    expected.id = "capture-1";
    expected.file_path = "/p/capture-1.png";
    // The thumbnail belongs under the data folder, not beside the capture in /p.
    expected.thumbnail_path = (data() / "thumbnails" / "capture-1.png").string();
    expected.width = 1280;
    expected.height = 720;
    expected.created_at = "2025-01-02T03:04:05+02:00";
    expected.source = CaptureSource::Window;
    expected.title = "title";
    EXPECT_EQ(records[0], expected);
    EXPECT_TRUE(logged("[catalog] indexed capture-1 (1 records)"));
    EXPECT_EQ(find_capture(app, "capture-1")->file_path, "/p/capture-1.png");
}

TEST_F(Indexing, ACaptureOrFileInTheIndexAlreadyIsRefusedAndKeepsOneRecord) {
    const CapturedFrame first = frame_of(8, 8);
    ASSERT_TRUE(index_video_capture(app, "video-1", "/v/video-1.mp4", "t", &first, 64, 48, 3));
    ASSERT_TRUE(index_image_capture(app, "capture-1", "/p/capture-1.png", "t",
                                    CaptureSource::Screen, first, std::nullopt));
    struct Case {
        const char* name;
        std::string id;
        std::string file;
        std::string error;
    };
    // Each case clashes in one respect only, so neither refusal can hide the other. The second
    // error names the id that holds the file, video-1, and not the video-9 being offered.
    const Case cases[] = {
        {"the same id", "video-1", "/v/elsewhere.mp4", "capture video-1 is in the index already"},
        // The start-up adopted the file (under its stem) while its recording was being indexed.
        {"the same file under another id", "video-9", "/v/video-1.mp4",
         "/v/video-1.mp4 is in the index already, as capture video-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto indexed = index_video_capture(app, c.id, c.file, "t", nullptr, 64, 48, 3);
        ASSERT_FALSE(indexed);
        EXPECT_EQ(indexed.error(), c.error);
    }
    // The image call keeps the same rule: capture-2 is a new id, but its file is taken.
    const auto refused = index_image_capture(app, "capture-2", "/p/capture-1.png", "t",
                                             CaptureSource::Screen, first, std::nullopt);
    ASSERT_FALSE(refused);
    const auto records = stored();
    // Still two after three refusals, and the paths below show that the first records were not
    // overwritten, for instance by /v/elsewhere.mp4.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].file_path, "/v/video-1.mp4");
    EXPECT_EQ(records[1].file_path, "/p/capture-1.png");
}

TEST_F(Indexing, VideoRecordTakesTheRecordingsSize) {
    // The frame's size differs from the recording's on purpose: a stored width of 1920 can come
    // only from the size arguments, not from these 64 pixels.
    const CapturedFrame first = frame_of(64, 36);
    ASSERT_TRUE(index_video_capture(app, "video-1", "/v/video-1.mp4", "t", &first, 1920, 1080, 95));
    // A null first frame is accepted and gives a record without a thumbnail; a length of 0 seconds
    // is kept as 0.
    ASSERT_TRUE(index_video_capture(app, "video-2", "/v/video-2.mp4", "t", nullptr, 10, 10, 0));
    const auto records = stored();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].kind, CaptureKind::Video);
    EXPECT_EQ(records[0].duration_seconds, 95u);
    EXPECT_EQ(records[0].width, 1920u);
    EXPECT_EQ(records[0].source, CaptureSource::Region);
    EXPECT_TRUE(records[0].thumbnail_path);
    EXPECT_EQ(records[1].thumbnail_path, std::nullopt);
    EXPECT_EQ(records[1].duration_seconds, 0u);
    EXPECT_TRUE(logged("[catalog] indexed video video-2 (2 records)"));
}

TEST_F(Indexing, AFailedThumbnailLeavesTheRecordWithoutOne) {
    // A regular file takes the folder's name, so no thumbnail can be written below it. Indexing
    // must still succeed, since losing the preview is no reason to lose the capture.
    write_file(data() / "thumbnails", "a file where the folder should be");
    ASSERT_TRUE(index_image_capture(app, "capture-1", "/p/a.png", "t", CaptureSource::Region,
                                    frame_of(2, 2), std::nullopt));
    EXPECT_EQ(stored()[0].thumbnail_path, std::nullopt);
    EXPECT_TRUE(logged("[catalog] thumbnail for capture-1 failed: "));
}

TEST_F(Indexing, AFailedSaveIsTheSystemsText) {
    write_file(dir / "blocker", "x");
    // A path below a regular file cannot be created, even by root, whom a read-only folder would
    // not stop.
    app.folders.data = dir / "blocker" / "data";
    const auto indexed = index_image_capture(app, "capture-1", "/p/a.png", "t",
                                             CaptureSource::Region, frame_of(2, 2), std::nullopt);
    ASSERT_FALSE(indexed);
    EXPECT_NE(indexed.error().find("os error"), std::string::npos);
}

TEST_F(Indexing, ThreadsIndexingAtOnceLoseNoRecord) {
    // 8 threads with 5 captures each make 40 records. If two threads could read the same list and
    // each save it with only their own addition, fewer would remain.
    constexpr int kThreads = 8;
    constexpr int kEach = 5;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is copied because the loop changes it while the threads already run.
        threads.emplace_back([this, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::string id = "capture-" + std::to_string(t) + "-" + std::to_string(i);
                EXPECT_TRUE(index_image_capture(app, id, "/p/" + id + ".png", "t",
                                                CaptureSource::Screen, frame_of(8, 8),
                                                std::nullopt));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // A set counts distinct ids, so a record stored twice cannot make up for a lost one.
    std::set<std::string> ids;
    for (const CaptureRecord& record : stored()) {
        ids.insert(record.id);
    }
    EXPECT_EQ(ids.size(), size_t{kThreads * kEach});
}

// A child indexes in a loop and reports each id whose indexing has returned; it is killed at a
// random moment, and the catalog must still read whole with every reported record.
TEST_F(Indexing, SurvivesBeingKilledWhileIndexing) {
    std::mt19937 random(std::random_device{}());
    // The rounds share one data folder, so later ones start with a filled catalog. The round
    // number in the id keeps r0-0 and r1-0 apart; a repeated id would be refused and end the
    // child.
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipe_fds[0]);
            // The child leaves this loop only through _exit or the kill, so it never runs on into
            // the parent's checks or the test framework's shutdown.
            for (int i = 0;; ++i) {
                const std::string id = "r" + std::to_string(round) + "-" + std::to_string(i);
                if (!index_image_capture(app, id, "/p/" + id + ".png", "t", CaptureSource::Screen,
                                         frame_of(32, 32), std::nullopt)) {
                    ::_exit(1);
                }
                const std::string line = id + "\n";
                // Reporting after the save makes each line a promise that the record is in the
                // catalog. A kill between the two leaves a record unreported, which the one-way
                // check below allows.
                if (::write(pipe_fds[1], line.data(), line.size()) < 0) {
                    ::_exit(1);
                }
            }
        }
        ::close(pipe_fds[1]);
        // The kill lands at a random moment once the catalog file exists: before its first
        // save there is nothing to check.
        std::string reported;
        char buffer[4096];
        // Waits for the first whole line; the newline test comes first so that no further read
        // blocks once it is there.
        for (ssize_t got; reported.find('\n') == std::string::npos &&
                          (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
            reported.append(buffer, static_cast<size_t>(got));
        }
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution(0, 400)(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // Fails if the child had already left through _exit(1), so a failed indexing or write
        // shows up here.
        ASSERT_TRUE(WIFSIGNALED(status));
        // Collects what was still in the pipe. The read reaches its end only because the parent
        // closed its own write end too.
        for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
            reported.append(buffer, static_cast<size_t>(got));
        }
        ::close(pipe_fds[0]);

        const auto records = parse_catalog(read_file(index_path()));
        ASSERT_TRUE(records) << records.error();
        std::set<std::string> ids;
        for (const CaptureRecord& record : *records) {
            ids.insert(record.id);
        }
        size_t start = 0;
        // With "r0-0\nr0-1\n", start and end go 0 and 4, then 5 and 9, and the next search finds
        // nothing.
        for (size_t end; (end = reported.find('\n', start)) != std::string::npos; start = end + 1) {
            EXPECT_TRUE(ids.contains(reported.substr(start, end - start)))
                << reported.substr(start, end - start);
        }
    }
    // A kill mid-save may leave the writer's temporary files, and only those; the next
    // start's clean-up removes them.
    for (const auto& entry : fs::directory_iterator(data())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "captures.json" || name == "thumbnails" || temporary_file_owner(name))
            << name;
    }
    // Every child has been reaped by now, so no writer started here is still using its temporary
    // files.
    remove_leftover_temporary_files(data());
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(data())) {
        left.insert(entry.path().filename().string());
    }
    EXPECT_EQ(left, (std::set<std::string>{"captures.json", "thumbnails"}));
}

}  // namespace
}  // namespace kestrova
