/*
 * Checks how deleting captures and their cloud copies keeps three places in step: the catalog, the
 * local files and the uploads on the server. Each test stores records with a local file, a cloud
 * copy or both, scripts the server's answers, calls the function directly and then reads the
 * catalog and disk back. The common rule is that a failed cloud deletion leaves the entry as it
 * was, so the link to the upload isn't lost.
 */
#include "cloud/cloud_copies.h"

#include <gtest/gtest.h>

#include "catalog/catalog.h"
#include "catalog/catalog_file.h"
#include "support/capture_names.h"
#include "unit/cloud/cloud_fixture.h"

namespace kestrova {
namespace {

using test::CloudRoute;
using test::CloudTest;
using test::write_file;

// Builds catalog entries on top of the shared App and server.
class CatalogCloudCopies : public CloudTest {
  protected:
    // The two flags are independent. With local false the path stays empty and no file is written,
    // which is how a cloud-only entry looks.
    CaptureRecord record(const std::string& id, bool local, bool cloud) {
        CaptureRecord made;
        made.id = id;
        made.width = 2;
        made.height = 2;
        made.created_at = "2025-01-01T10:00:00+02:00";
        if (local) {
            const auto path = dir / test::capture_file_name(id);
            write_file(path, "png");
            made.file_path = path.string();
        }
        if (cloud) {
            made.cloud =
                CloudCopy{"up-" + id, "https://share.example/" + id, std::nullopt, std::nullopt};
        }
        return made;
    }
    // Returns void because the ASSERT macros can't be used in a function that returns a value.
    void store(const std::vector<CaptureRecord>& records) {
        std::filesystem::create_directories(app.folders.data);
        ASSERT_TRUE(save_catalog(app, records));
    }
};

TEST_F(CatalogCloudCopies, BulkDeletionKeepsTheEntryWhoseUploadCouldNotBeDeleted) {
    store({record("a", true, true), record("b", true, true), record("c", true, false)});
    // Answers are used in the order they are queued, so a gets 204 and b gets 500. This also fixes
    // the order in which the ids must be processed.
    server.answer(CloudRoute::DeleteUpload, test::answer_with(204));
    server.answer(CloudRoute::DeleteUpload, test::answer_with(500));
    const DeleteResult result = bulk_delete_captures(app, {"a", "b", "c", "zzz"}, true);

    EXPECT_EQ(result.deleted, (std::vector<std::string>{"a", "c"}));
    // Failures don't stop the run: c is still deleted after b fails. An unknown id is reported as
    // a failure too, in the order of the ids passed in.
    ASSERT_EQ(result.failed.size(), 2u);
    EXPECT_EQ(result.failed[0].id, "b");
    EXPECT_EQ(result.failed[0].error.code, ErrorCode::ServerUnavailable);
    EXPECT_EQ(result.failed[1].id, "zzz");
    EXPECT_EQ(result.failed[1].error.code, ErrorCode::NotInIndex);

    const auto requests = server.requests(CloudRoute::DeleteUpload);
    // Four ids give two requests, because c has no upload and zzz has no entry.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/api/uploads/up-a");
    EXPECT_EQ(requests[1].target, "/api/uploads/up-b");
    const auto kept = find_capture(app, "b");
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->cloud);
    EXPECT_TRUE(std::filesystem::exists(kept->file_path));
    EXPECT_FALSE(std::filesystem::exists(dir / test::capture_file_name("a")));
    EXPECT_FALSE(std::filesystem::exists(dir / test::capture_file_name("c")));
    EXPECT_EQ(log_count("[catalog] bulk delete: 2 deleted, 2 failed, cloud too = true"), 1u);
}

// The local part is checked before the cloud copy goes: a record whose file the program may not
// delete keeps its cloud copy, its mark and its share link.
TEST_F(CatalogCloudCopies, BulkDeletionOfARefusedRecordKeepsItsCloudCopy) {
    CaptureRecord foreign = record("f", false, true);
    // The file really exists but has neither the name nor the folder of a capture, so the refusal
    // can't come from a missing file.
    foreign.file_path = (dir / "documents" / "notes.txt").string();
    write_file(foreign.file_path, "the user's notes");
    store({foreign});
    const DeleteResult result = bulk_delete_captures(app, {"f"}, true);
    EXPECT_TRUE(result.deleted.empty());
    ASSERT_EQ(result.failed.size(), 1u);
    EXPECT_EQ(result.failed[0].error.code, ErrorCode::Unknown);
    EXPECT_EQ(result.failed[0].error.path, foreign.file_path);
    // A count of zero proves the order: had the upload gone first, a request would have been
    // recorded even though the local part was refused.
    EXPECT_EQ(server.count(CloudRoute::DeleteUpload), 0u);
    EXPECT_EQ(find_capture(app, "f"), foreign);
    EXPECT_EQ(test::read_file(foreign.file_path), "the user's notes");
}

TEST_F(CatalogCloudCopies, BulkDeletionWithoutCloudLeavesUploadsAlone) {
    store({record("a", true, true)});
    // The record does have an upload, so the absence of requests comes from the false flag alone.
    const DeleteResult result = bulk_delete_captures(app, {"a"}, false);
    EXPECT_EQ(result.deleted, (std::vector<std::string>{"a"}));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(log_count("[catalog] bulk delete: 1 deleted, 0 failed, cloud too = false"), 1u);
}

TEST_F(CatalogCloudCopies, DeletingTheCloudCopyOfACloudOnlyEntryRemovesIt) {
    store({record("a", false, true)});
    // Once its upload is gone, a cloud-only entry has nothing left to point to, so it leaves the
    // catalog. The caller still gets the record back, with both copies empty.
    const auto answered = delete_cloud_copy(app, "a");
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->id, "a");
    EXPECT_EQ(answered->file_path, "");
    EXPECT_EQ(answered->cloud, std::nullopt);
    EXPECT_FALSE(find_capture(app, "a"));
    EXPECT_EQ(server.count(CloudRoute::DeleteUpload), 1u);
}

TEST_F(CatalogCloudCopies, DeletingTheCloudCopyKeepsTheLocalCopy) {
    store({record("a", true, true), record("b", true, false)});
    const auto answered = delete_cloud_copy(app, "a");
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->cloud, std::nullopt);
    // The answer is the record as now stored, not the one from before the deletion.
    EXPECT_EQ(find_capture(app, "a"), *answered);
    EXPECT_TRUE(std::filesystem::exists(answered->file_path));

    const auto without = delete_cloud_copy(app, "b");
    ASSERT_TRUE(without);
    EXPECT_EQ(without->cloud, std::nullopt);
    // Still one, from a: a record without a cloud copy succeeds without a request.
    EXPECT_EQ(server.count(CloudRoute::DeleteUpload), 1u);
}

TEST_F(CatalogCloudCopies, AFailedCloudDeletionChangesNothing) {
    store({record("a", true, true)});
    server.answer(CloudRoute::DeleteUpload, test::answer_with(502, "<html>"));
    const auto answered = delete_cloud_copy(app, "a");
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error().code, ErrorCode::ServerUnavailable);
    // The cloud mark must survive a failed deletion, since it holds the id needed to try again.
    EXPECT_TRUE(find_capture(app, "a")->cloud);

    const auto unknown = delete_cloud_copy(app, "nope");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().code, ErrorCode::NotInIndex);
    EXPECT_EQ(unknown.error().detail, "capture nope is not in the index");
}

}  // namespace
}  // namespace kestrova
