/*
 * Exercises the upload of images and videos and the deletion of uploads against scripted HTTP
 * servers. An image goes up in one form request; a video is announced to the service, streamed to
 * the storage URL from the answer and then completed at the service. Answers are queued by route
 * before the call, and the tests then read back the requests, recorded waits, log lines and
 * progress events. Retries differ by step: image uploads and storage transfers are tried up to
 * three times, while the start of a video without an upload URL or id and a failed deletion are
 * not repeated.
 */
#include "cloud/upload.h"

#include <sys/stat.h>

#include <functional>
#include <future>

#include <gtest/gtest.h>

#include "cloud/account_profile.h"
#include "events/events.h"
#include "http/http_client.h"
#include "unit/cloud/cloud_fixture.h"

namespace kestrova {
namespace {

using test::CloudRoute;
using test::CloudTest;
using test::CloudTestServer;
using test::Fault;
using test::ScriptedAnswer;
using test::write_file;

ScriptedAnswer json(int status, std::string body) {
    return test::answer_with(status, std::move(body));
}

// An id and a shareUrl are enough for an accepted answer; the other fields seen in upload answers
// may be missing.
const std::string kUploaded = R"({"id":"up-7","shareUrl":"https://share.example/s/7"})";

class ImageUpload : public CloudTest {};

TEST_F(ImageUpload, RetriesPassingFailuresWithWaitsOfTwoAndSixSeconds) {
    // Queued answers are used up in order, so the first two attempts fail and the third succeeds.
    server.answer(CloudRoute::Uploads, json(503, ""));
    server.answer(CloudRoute::Uploads, json(503, ""));
    server.answer(CloudRoute::Uploads, json(200, kUploaded));
    const auto upload = upload_image(app, "cap-1", "PNG", std::nullopt);
    ASSERT_TRUE(upload) << upload.error().detail;
    EXPECT_EQ(upload->id, "up-7");
    EXPECT_EQ(server.count(CloudRoute::Uploads), 3u);
    // Three attempts have two gaps between them, hence two waits. They are recorded, so the exact
    // seconds can be compared.
    EXPECT_EQ(recorded_sleeps(), (std::vector<long>{2, 6}));
    // The blank before the closing bracket belongs to the error detail: it follows the status
    // text, and the body after it is empty.
    EXPECT_EQ(log_count("[cloud] upload of cap-1 failed ([ServerUnavailable] the API answered 503 "
                        "Service Unavailable ); retrying in 2 s"),
              1u);
    EXPECT_EQ(log_count("retrying in 6 s"), 1u);
    EXPECT_EQ(log_count("[cloud] uploading cap-1, 3 bytes, attempt 3"), 1u);
    EXPECT_EQ(log_count("[cloud] uploaded cap-1 -> https://share.example/s/7"), 1u);
}

TEST_F(ImageUpload, EndsAtOnceOnErrorsThatAreNotPassing) {
    struct Case {
        std::string body;
        int status;
        ErrorCode code;
    };
    // The error field of the body picks the code for the first two cases. The third has just a
    // message and falls back to Server. None of them is worth repeating, so the request count
    // rises by one and no wait is recorded.
    for (const auto& c : {Case{R"({"error":"quota_exceeded"})", 403, ErrorCode::QuotaExceeded},
                          Case{R"({"error":"daily_limit_reached"})", 429, ErrorCode::DailyLimit},
                          Case{R"({"message":"no"})", 422, ErrorCode::Server}}) {
        const size_t before = server.count(CloudRoute::Uploads);
        server.answer(CloudRoute::Uploads, json(c.status, c.body));
        const auto upload = upload_image(app, "cap-2", "PNG", std::nullopt);
        ASSERT_FALSE(upload);
        EXPECT_EQ(upload.error().code, c.code);
        EXPECT_EQ(server.count(CloudRoute::Uploads), before + 1);
    }
    EXPECT_TRUE(recorded_sleeps().empty());
}

TEST_F(ImageUpload, AnUnreadableAnswerIsTriedThreeTimes) {
    struct Case {
        std::string body;
        std::string detail_start;
    };
    // Status 200 is not enough: a body that cannot be used counts as a passing failure and is
    // retried. The last case has both needed fields, but its second id makes it ambiguous, so it
    // is refused rather than read as "a" or "b".
    for (const auto& c : {Case{R"({"id":"up-1"})", "unexpected answer: missing field `shareUrl`"},
                          Case{"<html>ok</html>", "unexpected answer: "},
                          Case{R"({"id":"a","shareUrl":"s","id":"b"})",
                               "unexpected answer: duplicate field `id`"}}) {
        const size_t before = server.count(CloudRoute::Uploads);
        // The answer has to be a standing one, because all three attempts must get the same bad
        // body. A single queued answer would cover the first attempt alone.
        server.answer_always(CloudRoute::Uploads, json(200, c.body));
        const auto upload = upload_image(app, "cap-3", "PNG", std::nullopt);
        ASSERT_FALSE(upload);
        EXPECT_EQ(upload.error().code, ErrorCode::ServerUnavailable);
        EXPECT_TRUE(upload.error().detail.starts_with(c.detail_start)) << upload.error().detail;
        EXPECT_EQ(server.count(CloudRoute::Uploads), before + 3);
    }
}

TEST_F(ImageUpload, SendsTheFileAndAQualifyingTitleUntouched) {
    struct Case {
        std::optional<std::string> title;
        bool sent;
    };
    // The length is given because the data holds a zero byte: built from the bare literal, the
    // string would end after 8 bytes. This also shows that the upload does not treat the image as
    // text.
    const std::string png("\x89PNG\r\n\x1a\n\0bytes", 13);
    // A title made up of blanks is not sent, and that includes the no-break space U+00A0 and the
    // ideographic space U+3000. A title with any other character goes out as it is, so " t " keeps
    // its blanks.
    for (const auto& c : {Case{std::nullopt, false}, Case{"", false}, Case{" \t\n", false},
                          Case{"\u00a0\u3000", false}, Case{" t ", true}, Case{"Схема", true}}) {
        server.answer(CloudRoute::Uploads, json(200, kUploaded));
        ASSERT_TRUE(upload_image(app, "cap-4", png, c.title));
        const auto request = server.requests(CloudRoute::Uploads).back();
        ASSERT_TRUE(request.parts);
        ASSERT_EQ(request.parts->size(), c.sent ? 2u : 1u);
        const auto& file = (*request.parts)[0];
        EXPECT_EQ(file.name, "file");
        EXPECT_EQ(file.filename, "cap-4.png");
        EXPECT_EQ(file.content_type, "image/png");
        EXPECT_EQ(file.bytes, png);
        if (c.sent) {
            const auto& title = (*request.parts)[1];
            EXPECT_EQ(title.name, "title");
            EXPECT_EQ(title.bytes, *c.title);
            // The title is a plain form field: a file name or content type on it would make it
            // look like a second file.
            EXPECT_EQ(title.filename, std::nullopt);
            EXPECT_EQ(title.content_type, std::nullopt);
        }
        const auto names = request.header_names();
        const auto language = std::find(names.begin(), names.end(), "Accept-Language");
        const auto ref = std::find(names.begin(), names.end(), "X-Kestrova-Upload-Ref");
        // Checked first so that the comparison below means something: if ref is a real position
        // and language lies before it, language cannot be end() and both headers are present, in
        // that order.
        ASSERT_NE(ref, names.end());
        EXPECT_LT(language, ref);
        EXPECT_EQ(request.header("X-Kestrova-Upload-Ref"), "cap-4");
    }
}

// Prepares a 300,000-byte file and a second server for the storage. The tests hand upload_video
// the path directly, so no catalog record is needed.
class VideoUpload : public CloudTest {
  protected:
    VideoUpload() {
        file = dir / "video-20250101-101010.mp4";
        content = std::string(300'000, 'v');
        write_file(file, content);
    }
    // Builds the answer to an announced video. Extra text is placed just before the closing brace,
    // so it must start with a comma. The blank in "vid 9" is there to show whether the id is
    // encoded when it becomes part of a path.
    std::string start_answer(const std::string& extra = "") const {
        return R"({"id":"vid 9","uploadUrl":")" + storage.base_url() + R"(/storage/key-1")" +
               extra + "}";
    }
    // Collects the sent values in the order of the events and checks the full text of each payload
    // on the way. The id rec-1 and the total are fixed in that text, so a test using this must
    // upload under rec-1 and send content.
    std::vector<uint64_t> progress_sent() const {
        std::vector<uint64_t> sent;
        for (const auto& payload : test::emitted_payloads(shell, kUploadProgressEvent)) {
            EXPECT_EQ(payload.dump(), fmt::format(R"({{"id":"rec-1","sent":{},"total":{}}})",
                                                  payload["sent"].get<uint64_t>(), content.size()));
            sent.push_back(payload["sent"].get<uint64_t>());
        }
        return sent;
    }

    // Being a separate server, it tells by its own counts which requests went to the storage and
    // which to the service.
    CloudTestServer storage;
    std::filesystem::path file;
    std::string content;
};

TEST_F(VideoUpload, AnnouncesStreamsAndCompletes) {
    // A signed-in account is needed to show that the bearer token goes to the service but not to
    // the storage.
    ASSERT_TRUE(save_account(app, Account{"Ann", "a@b", false}, "tok"));
    // The answer proposes headers for the storage request, good and bad mixed. After JSON
    // decoding, x-split holds a real line break that could start a header of its own, and "bad
    // name" is no valid header name. HOST and content-length are spelled in unusual case, so names
    // must be matched without regard to it.
    server.answer(
        CloudRoute::Videos,
        json(200, start_answer(R"(,"uploadHeaders":{"HOST":"h","Content-Type":"x/y",)"
                               R"("x-amz-meta":"v","bad name":"1","x-split":"a\r\nb",)"
                               R"("content-length":"5","Transfer-Encoding":"chunked"})")));
    const auto upload = upload_video(app, "rec-1", file, 1920, 1080, 7, std::string("THUMB"));
    ASSERT_TRUE(upload) << upload.error().detail;
    EXPECT_EQ(upload->id, "up-v");

    const auto start = server.requests(CloudRoute::Videos).at(0);
    EXPECT_EQ(start.body, R"({"bytes":300000,"durationSeconds":7,"height":1080,"width":1920})");
    EXPECT_EQ(start.header("Content-Type"), "application/json");
    EXPECT_EQ(start.header("X-Kestrova-Upload-Ref"), "rec-1");

    ASSERT_EQ(storage.count(CloudRoute::Storage), 1u);
    const auto put = storage.requests(CloudRoute::Storage)[0];
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.target, "/storage/key-1");
    // The proposed x/y gives way to the video's own type. The count of 1 matters, because sending
    // both would leave the choice to the receiver.
    EXPECT_EQ(put.header("Content-Type"), "video/mp4");
    EXPECT_EQ(put.header_count("Content-Type"), 1u);
    // The length is that of the file, not the proposed 5, and chunked encoding is dropped because
    // it would contradict a fixed length.
    EXPECT_EQ(put.header("Content-Length"), "300000");
    EXPECT_EQ(put.header_count("Content-Length"), 1u);
    EXPECT_EQ(put.header_count("Transfer-Encoding"), 0u);
    // An ordinary header such as this one has to get through unchanged.
    EXPECT_EQ(put.header("x-amz-meta"), "v");
    EXPECT_NE(put.header("Host"), "h");
    EXPECT_EQ(put.header_count("x-split"), 0u);
    EXPECT_EQ(put.header_count("bad name"), 0u);
    EXPECT_EQ(put.header_count("Authorization"), 0u);
    for (const auto& name : put.header_names()) {
        EXPECT_FALSE(name.starts_with("X-Kestrova")) << name;
    }
    EXPECT_EQ(put.body, content);

    const auto complete = server.requests(CloudRoute::VideoComplete).at(0);
    // The id from the start answer is percent-encoded, so "vid 9" becomes "vid%209" in the path.
    EXPECT_EQ(complete.target, "/api/videos/vid%209/complete");
    EXPECT_EQ(complete.header_count("X-Kestrova-Upload-Ref"), 0u);
    EXPECT_EQ(complete.header("Authorization"), "Bearer tok");
    ASSERT_TRUE(complete.parts);
    ASSERT_EQ(complete.parts->size(), 1u);
    EXPECT_EQ((*complete.parts)[0].name, "thumb");
    EXPECT_EQ((*complete.parts)[0].filename, "thumb.png");
    EXPECT_EQ((*complete.parts)[0].content_type, "image/png");
    EXPECT_EQ((*complete.parts)[0].bytes, "THUMB");

    // How many events there are depends on the real clock here, so just their rising order and the
    // final total are checked.
    const auto sent = progress_sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end()));
    EXPECT_EQ(sent.back(), content.size());
    EXPECT_EQ(log_count("[cloud] uploading video rec-1, 300000 bytes"), 1u);
    EXPECT_EQ(log_count("[cloud] video rec-1 sent to storage as vid 9"), 1u);
    EXPECT_EQ(log_count("[cloud] video rec-1 -> https://share.example/s/up-v"), 1u);
}

TEST_F(VideoUpload, CompletesWithAnEmptyFormWithoutAThumbnail) {
    server.answer(CloudRoute::Videos, json(200, start_answer()));
    ASSERT_TRUE(upload_video(app, "rec-1", file, 10, 10, 1, std::nullopt));
    const auto complete = server.requests(CloudRoute::VideoComplete).at(0);
    ASSERT_TRUE(complete.parts);
    EXPECT_TRUE(complete.parts->empty());
    // Even with no parts the request is still declared as a multipart form, so its format does not
    // depend on having a thumbnail.
    EXPECT_TRUE(complete.header("Content-Type")->starts_with("multipart/form-data"));
}

TEST_F(VideoUpload, AnUploadAlreadyHeldEndsAtTheStart) {
    // The answer holds both an upload URL and a finished upload. The finished one wins: nothing is
    // streamed, completed or reported as progress.
    server.answer(
        CloudRoute::Videos,
        json(200, start_answer(R"(,"upload":{"id":"up-old","shareUrl":"https://s/old"})")));
    const auto upload = upload_video(app, "rec-1", file, 10, 10, 1, std::nullopt);
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->id, "up-old");
    EXPECT_EQ(storage.count(CloudRoute::Storage), 0u);
    EXPECT_EQ(server.count(CloudRoute::VideoComplete), 0u);
    EXPECT_TRUE(shell.emitted().empty());
    EXPECT_EQ(log_count("[cloud] video rec-1 was already uploaded as up-old"), 1u);
}

TEST_F(VideoUpload, AStartWithoutIdIsNotRetried) {
    // The upload URL is present but the id is missing, and the error is the same as for a missing
    // URL. A standing answer lets a mistaken second attempt show up in the count.
    server.answer_always(CloudRoute::Videos,
                         json(200, R"({"uploadUrl":")" + storage.base_url() + R"(/storage/k"})"));
    const auto upload = upload_video(app, "rec-1", file, 10, 10, 1, std::nullopt);
    ASSERT_FALSE(upload);
    EXPECT_EQ(upload.error().code, ErrorCode::ServerUnavailable);
    EXPECT_EQ(upload.error().detail, "no upload URL in the answer");
    EXPECT_EQ(server.count(CloudRoute::Videos), 1u);
    EXPECT_EQ(storage.count(CloudRoute::Storage), 0u);
}

// Only the storage's status counts: an answer body past the size cap for kept answers is read
// and dropped, never taken for a failed connection.
TEST_F(VideoUpload, ALargeStorageAnswerIsNoFailure) {
    server.answer(CloudRoute::Videos, json(200, start_answer()));
    storage.answer_always(CloudRoute::Storage,
                          test::answer_with(200, std::string(kMaxAnswerBytes + 1000, 'x')));
    const auto upload = upload_video(app, "rec-1", file, 10, 10, 1, std::nullopt);
    ASSERT_TRUE(upload) << upload.error().detail;
    EXPECT_EQ(storage.count(CloudRoute::Storage), 1u);
}

// A 403 from the storage is retried with the usual waits, whereas a 403 quota answer from the
// service ends an image upload at once. The retries reuse the announced URL, so the service sees
// one start request for three transfers.
TEST_F(VideoUpload, ARefusingStorageIsTriedThreeTimesFromTheStart) {
    server.answer(CloudRoute::Videos, json(200, start_answer()));
    storage.answer_always(CloudRoute::Storage, json(403, "denied"));
    const auto upload = upload_video(app, "rec-1", file, 10, 10, 1, std::nullopt);
    ASSERT_FALSE(upload);
    EXPECT_EQ(upload.error().code, ErrorCode::ServerUnavailable);
    EXPECT_EQ(upload.error().detail, "the storage answered 403 Forbidden");
    EXPECT_EQ(storage.count(CloudRoute::Storage), 3u);
    EXPECT_EQ(server.count(CloudRoute::Videos), 1u);
    EXPECT_EQ(recorded_sleeps(), (std::vector<long>{2, 6}));
    const auto sent = progress_sent();
    // The total is reported once per attempt: three full readings of the file give 300000 three
    // times.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), content.size()), 3);
    EXPECT_EQ(log_count("[cloud] rec-1: [ServerUnavailable] the storage answered 403 Forbidden; "
                        "retrying in 2 s"),
              1u);
}

TEST_F(VideoUpload, ProgressStartsOverWithEachTransferAttempt) {
    // Each reading of the clock is a second later: every read of the file is reported.
    auto clock = std::make_shared<std::chrono::steady_clock::time_point>();
    // The time lives behind a shared_ptr so that copies of this function advance one common clock
    // instead of each starting its own.
    app.cloud.now = [clock] { return *clock += std::chrono::seconds(1); };
    server.answer(CloudRoute::Videos, json(200, start_answer()));
    // Just the first transfer is scripted to fail; the second gets the server's default answer and
    // succeeds.
    storage.answer(CloudRoute::Storage, json(500, ""));
    ASSERT_TRUE(upload_video(app, "rec-1", file, 10, 10, 1, std::nullopt));
    const auto sent = progress_sent();
    // Two attempts with at least one partial and one final report each make four events the
    // minimum.
    ASSERT_GE(sent.size(), 4u);
    size_t starts = 1;
    for (size_t i = 1; i < sent.size(); ++i) {
        // A falling value marks the start of a new attempt. The run 100000, 300000, 100000, 300000
        // falls once, so starts ends at 2. The value before the fall must be the full size,
        // because the failing answer came after the whole file had been read.
        if (sent[i] < sent[i - 1]) {
            ++starts;
            EXPECT_EQ(sent[i - 1], content.size());
        }
    }
    EXPECT_EQ(starts, 2u);
    EXPECT_LT(sent.front(), content.size());
    EXPECT_EQ(sent.back(), content.size());
}

TEST_F(VideoUpload, AStalledStorageEndsInNetworkAndIsTriedAgain) {
    server.answer(CloudRoute::Videos, json(200, start_answer()));
    storage.answer(CloudRoute::Storage, test::answer_with_fault(Fault::Stall));
    // The limit is shortened so that the stalled first transfer is given up after a second without
    // activity.
    app.cloud.timeouts.storage_inactivity = std::chrono::seconds(1);
    const auto upload = upload_video(app, "rec-1", file, 10, 10, 1, std::nullopt);
    // Released before the assertions, so the stalled answer is let go even if the upload failed.
    storage.release();
    ASSERT_TRUE(upload) << upload.error().detail;
    EXPECT_EQ(storage.count(CloudRoute::Storage), 2u);
    EXPECT_EQ(recorded_sleeps(), (std::vector<long>{2}));
    EXPECT_EQ(log_count("[cloud] rec-1: [Network] "), 1u);
}

TEST_F(VideoUpload, AStorageAddressElsewhereThanHttpsIsRefused) {
    const auto target = dir / "overwritten.mp4";
    // Each address is wrong in its own way: a local file that a transfer could write to, plain
    // http to another machine, a different scheme on this machine, and text that is no URL. All
    // are refused before any byte is read, so no progress event appears.
    for (const std::string& url : {"file://" + target.string(), std::string("http://10.0.0.1/x"),
                                   std::string("ftp://127.0.0.1/x"), std::string("no url")}) {
        server.answer(CloudRoute::Videos, json(200, R"({"id":"v","uploadUrl":")" + url + R"("})"));
        const auto upload = upload_video(app, "rec-1", file, 10, 10, 1, std::nullopt);
        ASSERT_FALSE(upload) << url;
        EXPECT_EQ(upload.error().code, ErrorCode::ServerUnavailable) << url;
    }
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_TRUE(shell.emitted().empty());
}

TEST_F(VideoUpload, AMissingFileSendsNothing) {
    std::filesystem::remove(file);
    const auto upload = upload_video(app, "rec-1", file, 10, 10, 1, std::nullopt);
    ASSERT_FALSE(upload);
    EXPECT_EQ(upload.error().code, ErrorCode::FileMissing);
    EXPECT_EQ(upload.error().path, file.string());
    // The file is looked at before the service is asked, so a missing one leaves no announced
    // video behind.
    EXPECT_TRUE(server.requests().empty());
}

// Only the file itself is sent: a link, a FIFO or a second name of another file in its place is
// refused before anything is sent, without following the link or waiting for a writer.
TEST_F(VideoUpload, AFileThatIsNoPlainFileIsRefusedAtOnce) {
    const auto secret = dir / "secret.mp4";
    // The same size as the real file but other bytes, so a check of the size could not tell the
    // two apart.
    write_file(secret, std::string(content.size(), 's'));
    struct Case {
        std::string name;
        std::function<void(const std::filesystem::path&)> make;
        std::string detail;
    };
    const std::vector<Case> cases = {
        {"a link", [&](const auto& at) { std::filesystem::create_symlink(secret, at); },
         "not uploaded: it is a symbolic link"},
        {"a FIFO", [](const auto& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
         "not uploaded: it is not a regular file"},
        {"a folder", [](const auto& at) { std::filesystem::create_directory(at); },
         "not uploaded: it is not a regular file"},
        {"a second name", [&](const auto& at) { std::filesystem::create_hard_link(secret, at); },
         "not uploaded: it has more than one name (a hard link)"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // The index gives each kind of entry a name of its own, from 101020 to 101023, so nothing
        // left by one case is in the way of the next.
        const auto at = dir / fmt::format("video-20250101-10102{}.mp4", i);
        cases[i].make(at);
        const auto upload = upload_video(app, "rec-1", at, 10, 10, 1, std::nullopt);
        ASSERT_FALSE(upload);
        // Something exists at the path, so the code is Unknown and not FileMissing, and the detail
        // gives the reason.
        EXPECT_EQ(upload.error().code, ErrorCode::Unknown);
        EXPECT_EQ(upload.error().path, at.string());
        EXPECT_EQ(upload.error().detail, cases[i].detail);
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(storage.requests().empty());
}

// The file is opened once, before the service is asked: what the path names later (a link to
// another file, a FIFO nobody writes) changes nothing, and the bytes sent are the file's.
TEST_F(VideoUpload, AFileSwappedDuringTheUploadIsNotReadAgain) {
    const auto secret = dir / "secret.mp4";
    write_file(secret, std::string(content.size(), 's'));
    struct Case {
        std::string name;
        std::function<void()> swap;
    };
    const std::vector<Case> cases = {
        {"for a link", [&] { std::filesystem::create_symlink(secret, file); }},
        {"for a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // After the first round the path is a link to secret. It must be removed first, because
        // writing through it would overwrite secret with the expected content and the second round
        // would prove nothing.
        std::filesystem::remove(file);
        write_file(file, content);
        auto held = json(200, start_answer());
        held.hold = true;
        server.answer(CloudRoute::Videos, held);
        auto upload = std::async(std::launch::async, [this] {
            return upload_video(app, "rec-1", file, 10, 10, 1, std::nullopt);
        });
        // Requests add up over the rounds, so round i waits for i + 1. Once the request is in, the
        // file has already been opened and the swap can begin.
        ASSERT_TRUE(server.wait_for(CloudRoute::Videos, i + 1));
        // Removing the name does not take away the data: an open descriptor still reads the old
        // file until it is closed.
        std::filesystem::remove(file);
        cases[i].swap();
        server.release();
        const auto uploaded = upload.get();
        ASSERT_TRUE(uploaded) << uploaded.error().detail;
        ASSERT_EQ(storage.count(CloudRoute::Storage), i + 1);
        // A plain comparison keeps a failure from printing two strings of 300,000 bytes.
        EXPECT_TRUE(storage.requests(CloudRoute::Storage).back().body == content)
            << "the bytes sent are not the file's";
    }
}

TEST_F(VideoUpload, AFileReadWithinTheFirstIntervalGivesOneEvent) {
    const auto frozen = std::chrono::steady_clock::now();
    // With time standing still no interval ever passes, so the partial reports are held back and
    // just the final one, with the full size, is sent.
    app.cloud.now = [frozen] { return frozen; };
    server.answer(CloudRoute::Videos, json(200, start_answer()));
    ASSERT_TRUE(upload_video(app, "rec-1", file, 10, 10, 1, std::nullopt));
    EXPECT_EQ(progress_sent(), (std::vector<uint64_t>{content.size()}));
}

class CloudDeletion : public CloudTest {};

TEST_F(CloudDeletion, CountsAGoneUploadAsDeletedAndEncodesTheId) {
    // A 404 means the upload is no longer there, which is the state the caller wants, so it counts
    // as success. The slash and question mark are encoded to keep the id within one path segment;
    // the log shows it unencoded.
    server.answer(CloudRoute::DeleteUpload, json(404, ""));
    ASSERT_TRUE(delete_cloud_upload(app, "a/b?c"));
    EXPECT_EQ(server.requests(CloudRoute::DeleteUpload).at(0).target, "/api/uploads/a%2Fb%3Fc");
    EXPECT_EQ(log_count("[cloud] deleted a/b?c"), 1u);
    ASSERT_TRUE(delete_cloud_upload(app, "up-1"));
    EXPECT_EQ(server.requests(CloudRoute::DeleteUpload).at(1).method, "DELETE");
}

// The answer's size is no failure to reach the service: a large body past the cap for kept
// answers is dropped, the status still counts, and a small error body is still read.
TEST_F(CloudDeletion, ALargeAnswerCountsByItsStatus) {
    struct Case {
        int status;
        std::string body;
        std::optional<ErrorCode> code;  // none: deleted
        std::string detail;
    };
    const std::string large(kMaxAnswerBytes + 1000, 'x');
    // Both 200 and 404 mean deleted, however large the body. For 500 the detail ends in a blank
    // where the dropped body would stand, while the small 403 body is read and its message becomes
    // the whole detail.
    for (const auto& c :
         {Case{200, large, std::nullopt, ""}, Case{404, large, std::nullopt, ""},
          Case{500, large, ErrorCode::ServerUnavailable,
               "the API answered 500 Internal Server Error "},
          Case{403, R"({"message":"not yours"})", ErrorCode::Server, "not yours"}}) {
        SCOPED_TRACE(c.status);
        server.answer(CloudRoute::DeleteUpload, json(c.status, c.body));
        const auto deleted = delete_cloud_upload(app, "up-4");
        if (!c.code) {
            EXPECT_TRUE(deleted) << deleted.error().detail;
            continue;
        }
        ASSERT_FALSE(deleted);
        EXPECT_EQ(deleted.error().code, *c.code);
        EXPECT_EQ(deleted.error().detail, c.detail);
    }
    // Four cases and four requests: neither the failures nor the large answers led to a second
    // attempt.
    EXPECT_EQ(server.count(CloudRoute::DeleteUpload), 4u);
}

TEST_F(CloudDeletion, AFailureIsLoggedAndNotRetried) {
    server.answer(CloudRoute::DeleteUpload, json(500, ""));
    const auto deleted = delete_cloud_upload(app, "up-2");
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().code, ErrorCode::ServerUnavailable);
    // The same kind of status that makes an image upload try again ends a deletion after one
    // request.
    EXPECT_EQ(server.count(CloudRoute::DeleteUpload), 1u);
    EXPECT_EQ(log_count("[cloud] could not delete up-2: [ServerUnavailable] the API answered 500 "
                        "Internal Server Error "),
              1u);
    // From here on the API address points at a port that refuses connections, so there is no
    // status to judge by and the error is Network.
    app.env["KESTROVA_API_URL"] = "http://127.0.0.1:" + std::to_string(test::refused_port());
    const auto unreachable = delete_cloud_upload(app, "up-3");
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().code, ErrorCode::Network);
    // Just the start of the line is compared, since the text after the code describes the
    // connection failure itself.
    EXPECT_EQ(log_count("[cloud] could not delete up-3: [Network]"), 1u);
}

}  // namespace
}  // namespace kestrova
