// The after-capture pipeline over temp folders, a fake shell and clipboard, and the loopback
// cloud server for the two upload actions.
#include "capture/pipeline.h"

#include <filesystem>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "catalog/catalog.h"
#include "catalog/catalog_file.h"
#include "events/events.h"
#include "fakes/fake_clipboard.h"
#include "png/png.h"
#include "settings/settings_file.h"
#include "unit/cloud/cloud_fixture.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::answer_with;
using test::CloudRoute;
using test::emitted_payloads;

// Makes a picture whose bytes follow from their index, so a test can build it again and compare
// instead of keeping a copy. Colour bytes are the index times 7, cut to 8 bits, and each fourth
// byte is an opaque alpha: the second pixel is 28, 35, 42, 255. Widening the width first keeps the
// size from wrapping in 32 bits.
CapturedFrame pattern_frame(uint32_t width, uint32_t height) {
    CapturedFrame frame{std::vector<uint8_t>(size_t{width} * height * 4), width, height};
    for (size_t i = 0; i < frame.rgba.size(); ++i) {
        frame.rgba[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>(i * 7);
    }
    return frame;
}

// The scale of 1.5 comes back in the completed event, and "region-capture" is the tag looked for
// in the log after a failed upload, so changing either here breaks those checks.
CaptureMeta region_meta() {
    return CaptureMeta{"Primary monitor@0,0", std::nullopt, "region-capture", 1.5,
                       CaptureSource::Region};
}

// Adds a cache folder, a pictures folder, a clipboard and a hidden "main" window to the cloud
// fixture. The window starts hidden so that showing it is a step the pipeline has to take itself.
class Pipeline : public test::CloudTest {
  protected:
    Pipeline() {
        app.folders.cache = dir / "cache";
        app.folders.pictures = dir / "Pictures";
        app.clipboard = &clipboard;
        shell.add_window(WindowOptions{.label = "main", .visible = false});
    }

    // Stores the settings for the next run, which reads them from disk, so this has to come before
    // run(). It starts from the defaults each time and carries nothing over from an earlier
    // choice. A failed assertion here leaves only this helper, not the test that called it.
    void choose(AfterCaptureAction action, bool keep_local) {
        CaptureSettings settings = default_capture_settings(AppLocale::En);
        settings.after_capture_action = action;
        settings.keep_local = keep_local;
        ASSERT_TRUE(save_settings(app, settings));
    }

    Result<void, AppError> run() {
        return finish_capture(app, pattern_frame(40, 30), region_meta());
    }

    // Looks through the shell calls recorded so far. A test that runs more than one capture has to
    // clear them in between, or an earlier "show main" would count for the later run.
    bool main_shown() const {
        const auto calls = shell.calls();
        return std::find(calls.begin(), calls.end(), "show main") != calls.end();
    }

    // Thumbnails are PNG files too, so those directly inside a "thumbnails" folder are left out
    // and the count is of captures alone. A root that does not exist gives an empty list, because
    // the directory iterator would throw on it.
    std::vector<fs::path> pngs_under(const fs::path& root) const {
        std::vector<fs::path> found;
        if (!fs::exists(root))
            return found;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.path().extension() == ".png" &&
                entry.path().parent_path().filename() != "thumbnails") {
                found.push_back(entry.path());
            }
        }
        return found;
    }

    test::FakeClipboard clipboard;
};

TEST_F(Pipeline, EachActionWritesIndexesAndAnnouncesWhatItShould) {
    struct Case {
        AfterCaptureAction action;
        bool keep_local;
        size_t kept_files;    // under the data folder's "captures" and the save folder
        size_t editor_files;  // under the cache's "editor-sessions"
        size_t records;
        bool main_shown;  // only the editor brings "main" forward; "main" stays as it was else
        size_t completed_events;
    };
    // Dropping the local copy only matters for the editor here: its file then goes to the cache
    // and gets no record. Saving locally keeps the file whatever the flag says, and the clipboard
    // action writes no file at all.
    const Case cases[] = {
        {AfterCaptureAction::OpenEditor, true, 1, 0, 1, true, 1},
        {AfterCaptureAction::OpenEditor, false, 0, 1, 0, true, 1},
        {AfterCaptureAction::CopyImageToClipboard, true, 0, 0, 0, false, 0},
        {AfterCaptureAction::SaveLocally, false, 1, 0, 1, false, 0},
        {AfterCaptureAction::SaveLocally, true, 1, 0, 1, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.action) << " keep " << c.keep_local);
        // Each case must start from nothing, since the counts below are totals. Removing something
        // that is not there is no error, so the first pass needs no special care.
        fs::remove_all(app.folders.data / "captures");
        fs::remove_all(*app.folders.pictures);
        fs::remove_all(app.folders.cache);
        fs::remove(app.folders.data / "captures.json");
        shell.clear_calls();
        // The events are compared as a difference, so those of earlier cases do not disturb the
        // count.
        const size_t events_before = emitted_payloads(shell, kCaptureCompletedEvent).size();
        choose(c.action, c.keep_local);

        ASSERT_TRUE(run());
        // Saving locally and keeping an editor capture may use different folders; the sum checks
        // that exactly one copy exists without fixing which folder has it.
        EXPECT_EQ(pngs_under(app.folders.data / "captures").size() +
                      pngs_under(*app.folders.pictures).size(),
                  c.kept_files);
        EXPECT_EQ(pngs_under(app.folders.cache / "editor-sessions").size(), c.editor_files);
        EXPECT_EQ(list_captures(app, 0, std::nullopt).total, c.records);
        EXPECT_EQ(main_shown(), c.main_shown);
        const auto completed = emitted_payloads(shell, kCaptureCompletedEvent);
        ASSERT_EQ(completed.size() - events_before, c.completed_events);
        if (c.completed_events) {
            const auto& payload = completed.back();
            EXPECT_EQ(payload["afterAction"], "open-editor");
            EXPECT_EQ(payload["width"], 40);
            EXPECT_EQ(payload["scaleFactor"], 1.5);
            const fs::path written = payload["filePath"].get<std::string>();
            EXPECT_TRUE(fs::exists(written));
            // The file name and the announced id must agree, also when the id had to take a
            // number.
            EXPECT_EQ(written.stem().string(), payload["id"].get<std::string>());
            const auto decoded = decode_png_file(written, 1 << 20);
            ASSERT_TRUE(decoded);
            EXPECT_EQ(decoded->rgba, pattern_frame(40, 30).rgba);
        }
    }
    // The clipboard's record runs over all the cases. Its first entry is the picture of the
    // clipboard case, with the frame's width of 40.
    EXPECT_EQ(clipboard.calls().front(), "write 40");
}

// Each case fixes the server's answer, then checks the clipboard, the record, the files and the
// uploaded event against each other, since all four have to tell the same story.
TEST_F(Pipeline, UploadsCopyTheChosenLinkAndKeepOrDropTheLocalCopy) {
    struct Case {
        AfterCaptureAction action;
        bool keep_local;
        std::string answer;
        std::string copied;
    };
    const std::string both =
        R"({"id":"up-1","shareUrl":"https://s/1","directUrl":"https://d/1.png"})";
    // This answer has no direct link. The case that asks for one must fall back to the share link
    // rather than copy nothing or fail.
    const std::string share_only = R"({"id":"up-1","shareUrl":"https://s/1"})";
    const Case cases[] = {
        {AfterCaptureAction::UploadAndCopyShareLink, true, both, "https://s/1"},
        {AfterCaptureAction::UploadAndCopyDirectLink, true, both, "https://d/1.png"},
        {AfterCaptureAction::UploadAndCopyDirectLink, false, share_only, "https://s/1"},
    };
    for (const auto& c : cases) {
        fs::remove_all(app.folders.data / "captures");
        fs::remove(app.folders.data / "captures.json");
        choose(c.action, c.keep_local);
        server.answer(CloudRoute::Uploads, answer_with(200, c.answer));

        ASSERT_TRUE(run());
        EXPECT_EQ(clipboard.text(), c.copied);
        const auto page = list_captures(app, 0, std::nullopt);
        ASSERT_EQ(page.total, 1u);
        ASSERT_TRUE(page.items[0].cloud);
        EXPECT_EQ(page.items[0].cloud->id, "up-1");
        // Without a local copy the record stays, because it still holds the cloud link, but its
        // file path is emptied so that it does not point to a deleted file.
        EXPECT_EQ(page.items[0].file_path.empty(), !c.keep_local);
        EXPECT_EQ(pngs_under(app.folders.data / "captures").size(), c.keep_local ? 1u : 0u);
        const auto uploaded = emitted_payloads(shell, kCaptureUploadedEvent).back();
        EXPECT_EQ(uploaded["id"], "up-1");
        EXPECT_EQ(uploaded["copiedUrl"], c.copied);
    }
}

// The steps share one fixture and build on each other: the server and the clipboard keep refusing
// once told to, and the calls are cleared before the second failure so that "show main" must come
// from it.
TEST_F(Pipeline, FailuresShowMainAndKeepWhatWasMade) {
    // A failed upload keeps the written file and its record.
    choose(AfterCaptureAction::UploadAndCopyShareLink, false);
    server.answer_always(CloudRoute::Uploads, answer_with(400, R"({"message":"nope"})"));
    shell.clear_calls();
    auto failed = run();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, ErrorCode::Server);
    EXPECT_TRUE(main_shown());
    // Keeping local copies is off, yet the file is still there: it is dropped only after a
    // successful upload, or a refused one would lose the picture.
    EXPECT_EQ(pngs_under(app.folders.data / "captures").size(), 1u);
    EXPECT_EQ(list_captures(app, 0, std::nullopt).total, 1u);
    EXPECT_NE(log_text().find("ERROR [region-capture] [Server]"), std::string::npos);

    // A clipboard that refuses the picture.
    choose(AfterCaptureAction::CopyImageToClipboard, true);
    clipboard.write_failure = "no owner";
    shell.clear_calls();
    failed = run();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, ErrorCode::Clipboard);
    EXPECT_TRUE(main_shown());

    // Settings that cannot be read give the defaults: the capture opens in the editor.
    fs::remove_all(app.folders.data / "captures");
    // A folder in place of the settings file makes reading it fail. The file has to go first, as a
    // folder cannot be created over it.
    fs::remove(app.folders.data / "settings.json");
    fs::create_directories(app.folders.data / "settings.json");
    EXPECT_TRUE(run());
    // The captures folder was emptied above, so this one file is from the run on default settings,
    // which therefore also keep a local copy.
    EXPECT_EQ(pngs_under(app.folders.data / "captures").size(), 1u);
}

// The first half tests the id sequence alone, the second the whole pipeline, where the files and
// the catalog are shared between threads as well.
TEST_F(Pipeline, CapturesInOneMillisecondGetDistinctIdsAndFiles) {
    CaptureInstants instants;
    // All 64 threads ask with the same instant, so the clock cannot keep the ids apart; the
    // sequence has to.
    const auto now = std::chrono::system_clock::now();
    std::vector<std::string> ids(64);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < ids.size(); ++i) {
        // The index is copied because the loop goes on changing it, while the rest is shared by
        // reference. Each thread writes only its own string in a vector that is already at full
        // size, so no lock is needed here.
        threads.emplace_back([&, i] { ids[i] = instants.next(now).id; });
    }
    for (auto& thread : threads)
        thread.join();
    // A set drops duplicates, so equal sizes mean 64 different ids.
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());

    choose(AfterCaptureAction::OpenEditor, true);
    // The old threads are joined by now; destroying one that is still joinable would end the
    // program.
    threads.clear();
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back(
            [this] { EXPECT_TRUE(finish_capture(app, pattern_frame(8, 8), region_meta())); });
    }
    for (auto& thread : threads)
        thread.join();
    // Two captures under one name would leave fewer files, and a catalog update lost between
    // threads would leave fewer records.
    EXPECT_EQ(pngs_under(app.folders.data / "captures").size(), 4u);
    EXPECT_EQ(list_captures(app, 0, std::nullopt).total, 4u);
}

// A capture's file is written create-new, in the day's folder as in the editor's: a file or a
// link already under its name is left as it was (a link's target too), and the capture takes
// its id's next number that neither a file nor a record holds.
TEST_F(Pipeline, ACaptureNeverReplacesAFileUnderItsName) {
    for (const bool editor_only : {false, true}) {
        SCOPED_TRACE(editor_only ? "editor-sessions" : "captures");
        // A new sequence gives the plain id with no number, so the names that are taken can be
        // laid out around it: the plain one as a file, "-2" as a link and "-3" as a record without
        // a file. The first free one is then "-4".
        CaptureInstant instant = CaptureInstants().next(std::chrono::system_clock::now());
        const std::string stem = instant.id;
        const fs::path folder = editor_only ? app.folders.cache / "editor-sessions"
                                            : app.folders.data / "captures" / instant.day_folder;
        const fs::path earlier = folder / (stem + ".png");
        test::write_file(earlier, "a capture the catalog lost");
        const fs::path target = dir / "documents" / "notes.txt";
        test::write_file(target, "the user's notes");
        fs::create_symlink(target, folder / (stem + "-2.png"));
        CaptureRecord indexed;
        indexed.id = stem + "-3";
        indexed.created_at = instant.created_at;
        ASSERT_TRUE(save_catalog(app, {indexed}));

        // The instant is changed in place: the caller must use its id from here on, not one it
        // copied before, or the record and the file would carry different names.
        const auto written = capture_output_paths(app, instant, pattern_frame(8, 8), editor_only);
        ASSERT_TRUE(written) << app_error_text(written.error());
        EXPECT_EQ(instant.id, stem + "-4");
        EXPECT_EQ(*written, (folder / (stem + "-4.png")).string());
        EXPECT_EQ(test::read_file(earlier), "a capture the catalog lost");
        EXPECT_EQ(test::read_file(target), "the user's notes");
        const auto decoded = decode_png_file(*written, 1 << 20);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->rgba, pattern_frame(8, 8).rgba);
        // Makes room for the second pass. Removing the folder deletes the link but not the file it
        // points to, so that one is removed separately.
        fs::remove_all(folder);
        fs::remove(target);
    }
}

// The whole capture goes on under the next number: its record, its file and its announcement.
TEST_F(Pipeline, ACaptureWhoseFileNameIsTakenIsKeptUnderTheNextNumber) {
    choose(AfterCaptureAction::OpenEditor, true);
    // The shared sequence moves on to the millisecond after the last one issued: this one.
    const CaptureInstant last =
        capture_instants().next(std::chrono::system_clock::now() + std::chrono::hours(1));
    // A separate sequence works out the id for that millisecond without using it up in the shared
    // one.
    const CaptureInstant next = CaptureInstants().next(last.time + std::chrono::milliseconds(1));
    const fs::path earlier = app.folders.data / "captures" / next.day_folder / (next.id + ".png");
    test::write_file(earlier, "a capture the catalog lost");

    ASSERT_TRUE(run());
    const auto page = list_captures(app, 0, std::nullopt);
    ASSERT_EQ(page.total, 1u);
    // The number has to show up everywhere the id does: in the record, in the file name and in the
    // event.
    EXPECT_EQ(page.items[0].id, next.id + "-2");
    EXPECT_EQ(page.items[0].file_path, (earlier.parent_path() / (next.id + "-2.png")).string());
    EXPECT_EQ(emitted_payloads(shell, kCaptureCompletedEvent).back()["id"], next.id + "-2");
    EXPECT_EQ(test::read_file(earlier), "a capture the catalog lost");
}

// The whole folder goes, not just its files, and one that was never made is a normal start rather
// than an error.
TEST_F(Pipeline, EditorSessionsAreClearedAtStart) {
    clear_editor_sessions(app);  // nothing there: nothing logged
    EXPECT_EQ(log_text().find("could not clear"), std::string::npos);
    test::write_file(app.folders.cache / "editor-sessions/old.png", "x");
    clear_editor_sessions(app);
    EXPECT_FALSE(fs::exists(app.folders.cache / "editor-sessions"));
}

}  // namespace
}  // namespace kestrova
