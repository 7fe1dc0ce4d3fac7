/*
 * Runs share_capture on catalog records and checks what it leaves behind in the catalog, on disk,
 * on the clipboard, in the emitted events and in the log. A test saves settings, builds a record
 * with real files, stores it and then shares it by id. The settings choose the link to copy and
 * whether local files may go. An upload is recorded before the clipboard is written, and the
 * uploaded event follows a successful copy; several tests depend on that order.
 */
#include "cloud/sharing.h"

#include <future>

#include <gtest/gtest.h>

#include "catalog/catalog.h"
#include "catalog/catalog_file.h"
#include "events/events.h"
#include "fakes/fake_clipboard.h"
#include "settings/settings_file.h"
#include "support/capture_names.h"
#include "unit/cloud/cloud_fixture.h"

namespace kestrova {
namespace {

using test::CloudRoute;
using test::CloudTest;
using test::CloudTestServer;
using test::write_file;

// Gives the tests a fake clipboard and helpers that put settings, files and records in place. A
// record has to go through store() before share_capture can find it by id.
class Sharing : public CloudTest {
  protected:
    Sharing() {
        app.clipboard = &clipboard;
        std::filesystem::create_directories(app.folders.data);
    }
    // A failed ASSERT here leaves this helper but not the calling test, which then runs on with
    // the failure already noted.
    void use_settings(AfterCaptureAction action, bool keep_local) {
        CaptureSettings settings = default_capture_settings(AppLocale::En);
        settings.after_capture_action = action;
        settings.keep_local = keep_local;
        ASSERT_TRUE(save_settings(app, settings));
    }
    // Writes a real image and a thumbnail and returns a record naming both, without saving it.
    // Callers can therefore change the record, or give it a cloud copy, before they store it.
    CaptureRecord image(const std::string& id, const std::filesystem::path& folder) {
        CaptureRecord made;
        made.id = id;
        made.width = 4;
        made.height = 3;
        made.created_at = "2025-01-01T10:00:00+02:00";
        made.title = "Plan";
        std::filesystem::create_directories(folder);
        made.file_path = (folder / test::capture_file_name(id)).string();
        write_file(made.file_path, "png-bytes");
        const auto thumb = app.folders.data / "thumbnails" / (id + ".png");
        std::filesystem::create_directories(thumb.parent_path());
        write_file(thumb, "thumb");
        made.thumbnail_path = thumb.string();
        return made;
    }
    // This folder lies under app.folders.data, which makes files in it the program's own copies,
    // open to removal after an upload.
    std::filesystem::path day_folder() const {
        return app.folders.data / "captures" / "2025-01-01";
    }
    void store(const std::vector<CaptureRecord>& records) {
        ASSERT_TRUE(save_catalog(app, records));
    }

    test::FakeClipboard clipboard;
};

TEST_F(Sharing, ACaptureWithACloudCopyOnlyHasItsLinkCopied) {
    use_settings(AfterCaptureAction::UploadAndCopyDirectLink, false);
    CaptureRecord record = image("cap-1", day_folder());
    // The stored date is long past and the action asks for a direct link, yet the recorded share
    // link is copied without any request. The local file stays too, although keep_local is false:
    // removal belongs to a fresh upload.
    record.cloud =
        CloudCopy{"up-old", "https://share.example/old", "2000-01-01T00:00:00Z", std::nullopt};
    store({record});
    const auto link = share_capture(app, "cap-1");
    ASSERT_TRUE(link) << link.error().detail;
    EXPECT_EQ(*link, "https://share.example/old");
    EXPECT_EQ(clipboard.text(), "https://share.example/old");
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(shell.emitted().empty());
    EXPECT_TRUE(std::filesystem::exists(record.file_path));
}

TEST_F(Sharing, CopiesTheLinkTheActionAsksFor) {
    struct Case {
        AfterCaptureAction action;
        bool direct_in_answer;
        std::string copied;
    };
    const std::string with_direct =
        R"({"id":"up-9","shareUrl":"https://s/9","directUrl":"https://d/9.png","expiresAt":"2030-01-01T00:00:00Z"})";
    const std::string without_direct = R"({"id":"up-9","shareUrl":"https://s/9"})";
    // The second case shows the fallback: a direct link is asked for, but the answer has none, so
    // the share link is copied. The third has a direct link at hand but an action that does not
    // ask for it.
    for (const auto& c :
         {Case{AfterCaptureAction::UploadAndCopyDirectLink, true, "https://d/9.png"},
          Case{AfterCaptureAction::UploadAndCopyDirectLink, false, "https://s/9"},
          Case{AfterCaptureAction::OpenEditor, true, "https://s/9"}}) {
        use_settings(c.action, true);
        // Storing cap-2 again without a cloud copy makes the next round upload afresh; otherwise
        // the link from the round before would be reused.
        store({image("cap-2", day_folder())});
        server.answer(CloudRoute::Uploads,
                      test::answer_with(200, c.direct_in_answer ? with_direct : without_direct));
        // Events and log lines pile up over the rounds, so each round is measured against the
        // counts taken before it.
        const size_t events_before = test::emitted_payloads(shell, kCaptureUploadedEvent).size();
        const std::string line = "[sharing] cap-2 uploaded; copied " + c.copied;
        const size_t lines_before = log_count(line);

        const auto link = share_capture(app, "cap-2");
        ASSERT_TRUE(link) << link.error().detail;
        EXPECT_EQ(*link, c.copied);
        EXPECT_EQ(clipboard.text(), c.copied);
        const auto events = test::emitted_payloads(shell, kCaptureUploadedEvent);
        ASSERT_EQ(events.size(), events_before + 1);
        // ordered_json keeps the order of insertion and the dumps are compared as text, so the
        // order of the keys is checked too. A value absent from the answer must appear as null,
        // not be left out.
        nlohmann::ordered_json expected;
        expected["id"] = "up-9";
        expected["shareUrl"] = "https://s/9";
        expected["directUrl"] = c.direct_in_answer ? nlohmann::ordered_json("https://d/9.png")
                                                   : nlohmann::ordered_json(nullptr);
        expected["copiedUrl"] = c.copied;
        expected["expiresAt"] = c.direct_in_answer ? nlohmann::ordered_json("2030-01-01T00:00:00Z")
                                                   : nlohmann::ordered_json(nullptr);
        EXPECT_EQ(events.back().dump(), expected.dump());

        const auto stored = find_capture(app, "cap-2");
        ASSERT_TRUE(stored && stored->cloud);
        EXPECT_EQ(stored->cloud->id, "up-9");
        EXPECT_EQ(stored->cloud->share_url, "https://s/9");
        EXPECT_TRUE(std::filesystem::exists(stored->file_path));
        EXPECT_EQ(log_count(line), lines_before + 1);
    }
    // The last request is enough here, as the rounds send the same file and title: part 0 carries
    // the file's bytes and part 1 the title.
    const auto upload = server.requests(CloudRoute::Uploads).back();
    ASSERT_TRUE(upload.parts);
    EXPECT_EQ((*upload.parts)[0].bytes, "png-bytes");
    EXPECT_EQ((*upload.parts)[1].bytes, "Plan");
}

TEST_F(Sharing, WithoutKeptLocalCopiesTheProgramsOwnCopyIsRemoved) {
    use_settings(AfterCaptureAction::UploadAndCopyShareLink, false);
    const CaptureRecord record = image("cap-3", day_folder());
    store({record});
    ASSERT_TRUE(share_capture(app, "cap-3"));
    const auto stored = find_capture(app, "cap-3");
    ASSERT_TRUE(stored);
    // The record outlives its files: both paths are cleared and the cloud copy remains, so the
    // capture can still be found and its link used.
    EXPECT_EQ(stored->file_path, "");
    EXPECT_EQ(stored->thumbnail_path, std::nullopt);
    EXPECT_TRUE(stored->cloud);
    // The paths come from the record built at the start, because the stored one no longer has
    // them.
    EXPECT_FALSE(std::filesystem::exists(record.file_path));
    EXPECT_FALSE(std::filesystem::exists(*record.thumbnail_path));
}

TEST_F(Sharing, AFileInTheUsersOwnFolderIsNeverRemoved) {
    use_settings(AfterCaptureAction::UploadAndCopyShareLink, false);
    // The folder is built from dir, not from app.folders.data. With keep_local false, this
    // location is what separates the case from the one where the file is removed.
    const CaptureRecord record = image("cap-4", dir / "Pictures/Kestrova");
    store({record});
    ASSERT_TRUE(share_capture(app, "cap-4"));
    EXPECT_TRUE(std::filesystem::exists(record.file_path));
    EXPECT_EQ(find_capture(app, "cap-4")->file_path, record.file_path);
}

TEST_F(Sharing, ARecordingGoesUpWithoutAMissingThumbnailAndWithZeroSeconds) {
    use_settings(AfterCaptureAction::UploadAndCopyShareLink, true);
    // A second server plays the storage, so the announcement and the transfer of the bytes go to
    // different places.
    CloudTestServer storage;
    CaptureRecord video;
    video.id = "video-20250101-101010";
    video.kind = CaptureKind::Video;
    video.file_path = (dir / "video-20250101-101010.mp4").string();
    write_file(video.file_path, std::string(1000, 'm'));
    // This thumbnail is named but never written. The upload has to go on without it, which shows
    // below as a completing form with no parts.
    video.thumbnail_path = (dir / "gone.png").string();
    video.width = 640;
    video.height = 480;
    video.created_at = "2025-01-01T10:10:10+02:00";
    video.source = CaptureSource::Region;
    store({video});
    server.answer(CloudRoute::Videos,
                  test::answer_with(200, R"({"id":"v1","uploadUrl":")" + storage.base_url() +
                                             R"(/storage/v1"})"));
    const auto link = share_capture(app, video.id);
    ASSERT_TRUE(link) << link.error().detail;
    EXPECT_EQ(*link, "https://share.example/s/up-v");
    // The 1000 bytes are the size of the file just written, and the width and height come from the
    // record. The record is given no duration, and 0 is announced for it.
    EXPECT_EQ(server.requests(CloudRoute::Videos).at(0).body,
              R"({"bytes":1000,"durationSeconds":0,"height":480,"width":640})");
    EXPECT_TRUE(server.requests(CloudRoute::VideoComplete).at(0).parts->empty());
    EXPECT_FALSE(test::emitted_payloads(shell, kUploadProgressEvent).empty());
}

TEST_F(Sharing, AMissingImageFileSendsNothing) {
    use_settings(AfterCaptureAction::UploadAndCopyShareLink, true);
    const CaptureRecord record = image("cap-5", day_folder());
    store({record});
    // Removing the file after storing leaves an index entry that points at nothing. That gives
    // FileMissing with the path, unlike the unknown id below, which gives NotInIndex.
    std::filesystem::remove(record.file_path);
    const auto link = share_capture(app, "cap-5");
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().code, ErrorCode::FileMissing);
    EXPECT_EQ(link.error().path, record.file_path);
    EXPECT_TRUE(server.requests().empty());

    const auto unknown = share_capture(app, "nope");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().code, ErrorCode::NotInIndex);
}

TEST_F(Sharing, HostileRecordsAreNeitherReadNorRemoved) {
    use_settings(AfterCaptureAction::UploadAndCopyShareLink, false);
    for (const test::HostilePath& hostile : test::make_hostile_paths(app.folders.data)) {
        SCOPED_TRACE(hostile.name);
        CaptureRecord record = image(hostile.name, day_folder());
        // The files made by image() are genuine; just the path is exchanged for the hostile one.
        // The refusal must leave both the record's path and the guarded file as they were, even
        // though keep_local is false.
        record.file_path = hostile.path.string();
        store({record});
        const auto link = share_capture(app, hostile.name);
        ASSERT_FALSE(link);
        EXPECT_EQ(link.error().code, ErrorCode::Unknown);
        EXPECT_EQ(link.error().path, hostile.path.string());
        EXPECT_EQ(find_capture(app, hostile.name)->file_path, hostile.path.string());
        EXPECT_TRUE(std::filesystem::exists(hostile.guarded));
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Sharing, AClipboardFailureComesAfterTheUploadWasRecorded) {
    use_settings(AfterCaptureAction::UploadAndCopyShareLink, true);
    store({image("cap-6", day_folder())});
    // The upload succeeds and is recorded, then the copy fails: the caller gets an error, the
    // record has its cloud copy and no uploaded event goes out.
    clipboard.write_failure = "the clipboard is busy";
    const auto link = share_capture(app, "cap-6");
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().code, ErrorCode::Clipboard);
    EXPECT_EQ(link.error().detail, "[clipboard] could not write the link: the clipboard is busy");
    EXPECT_TRUE(find_capture(app, "cap-6")->cloud);
    EXPECT_TRUE(test::emitted_payloads(shell, kCaptureUploadedEvent).empty());

    clipboard.write_failure.reset();
    // The retry finds the recorded cloud copy and only copies its link, so the upload count stays
    // at 1 instead of rising to 2.
    ASSERT_TRUE(share_capture(app, "cap-6"));
    EXPECT_EQ(server.count(CloudRoute::Uploads), 1u);
}

TEST_F(Sharing, ARecordDeletedDuringTheUploadKeepsItsFileAndStillGivesTheLink) {
    use_settings(AfterCaptureAction::UploadAndCopyShareLink, false);
    const CaptureRecord record = image("cap-7", day_folder());
    store({record});
    auto held = test::answer_with(200, R"({"id":"up-7","shareUrl":"https://s/7"})");
    // Holding the answer keeps share_capture waiting inside its upload, on another thread, until
    // release() is called.
    held.hold = true;
    server.answer(CloudRoute::Uploads, held);
    auto shared = std::async(std::launch::async, [this] { return share_capture(app, "cap-7"); });
    // Waiting for the request to arrive guarantees that share_capture has already read the record.
    // Deleting earlier could end in NotInIndex with no upload at all.
    ASSERT_TRUE(server.wait_for(CloudRoute::Uploads, 1));
    // Another command deletes the record meanwhile; its file is put back to see what stays.
    ASSERT_TRUE(delete_capture(app, "cap-7"));
    write_file(record.file_path, "png-bytes");
    server.release();
    const auto link = shared.get();
    ASSERT_TRUE(link) << link.error().detail;
    EXPECT_EQ(*link, "https://s/7");
    EXPECT_EQ(clipboard.text(), "https://s/7");
    EXPECT_EQ(log_count("[sharing] could not record the upload of cap-7: [NotInIndex] capture "
                        "cap-7 is not in the index"),
              1u);
    // With keep_local false the file would normally go after the upload. As the record could not
    // be updated, nothing is removed, while the link is still copied and the event still sent.
    EXPECT_TRUE(std::filesystem::exists(record.file_path));
    EXPECT_EQ(test::emitted_payloads(shell, kCaptureUploadedEvent).size(), 1u);
}

}  // namespace
}  // namespace kestrova
