/*
 * Sends JSON payloads through the dispatcher to the catalog's commands and checks both the answer,
 * a success flag with JSON text, and what is left on disk. The fixture registers the commands
 * against a temporary data folder and has the dispatcher run its tasks inline, so an answer is
 * complete when the call returns. Tests store records first, invoke commands by name, then compare
 * the text, the files, the log and the recorded opener calls. Some commands change the catalog as
 * they answer, so the order of calls inside a test matters.
 */
#include "commands/catalog_commands.h"

#include <filesystem>

#include "catalog/catalog.h"
#include "catalog/reconcile.h"
#include "catalog_fixture.h"
#include "commands/command_list.h"
#include "commands/dispatcher.h"
#include "mp4_bytes.h"
#include "platform/opener.h"
#include "png/png.h"
#include "support/capture_names.h"
#include "system/tasks.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::string_literals;

// Records what it was asked to open or reveal, and fails when told to.
class RecordingOpener : public Opener {
  public:
    // The three overrides write a verb and the argument as one text, so that a test can compare
    // the kind, the target and the order of the calls in one go.
    ShellResult open_path(const fs::path& path) override { return answer("open " + path.string()); }
    ShellResult reveal_path(const fs::path& path) override {
        return answer("reveal " + path.string());
    }
    ShellResult open_url(const std::string& url) override { return answer("url " + url); }

    // Grows for the whole life of the fixture, so a count taken late in a test includes the calls
    // made earlier in it.
    std::vector<std::string> calls;
    // While this holds a text, each call is answered with it as the error; while it is empty,
    // calls succeed.
    std::optional<std::string> failure;

  private:
    ShellResult answer(std::string call) {
        // The call is recorded before the failure is looked at, so a call that fails still counts
        // as one that reached the opener.
        calls.push_back(std::move(call));
        if (failure) {
            return unexpected(*failure);
        }
        return {};
    }
};

class CatalogCommands : public test::CatalogTest {
  protected:
    // The second argument is how the dispatcher runs a task. Running it on the spot is what lets
    // call() read its answer straight after invoke(); a runner that deferred the task would leave
    // the responder writing to a variable that is gone.
    CatalogCommands() : commands(app, [](std::function<void()> task) { task(); }) {
        // The opener and the runtime are handed over as plain pointers to members of this fixture,
        // and they are set here, before a test can invoke anything.
        app.opener = &opener;
        app.tasks = &runtime;
        register_all_commands(commands);  // the bulk deletion is among the cloud's
    }

    // The answer's success flag and JSON text.
    std::pair<bool, std::string> call(const std::string& name, json payload) {
        // Starts as false with an empty text, which is also what a test gets when the command gave
        // no response at all.
        std::pair<bool, std::string> answer;
        // The responder holds a reference to the local answer, so it has to be called before
        // invoke() returns.
        commands.invoke(Invocation{name, "main", std::move(payload)},
                        Responder([&answer](bool ok, std::string body) {
                            answer = {ok, std::move(body)};
                        }));
        return answer;
    }

    // The failure a deletion of one record answers: the single deletion's error, or the one
    // the bulk deletion lists for it (with nothing deleted).
    json deletion_refusal(const std::string& command, const std::string& id) {
        // The two commands report the same refusal in different places: the single deletion fails
        // as a whole and its body is the error, while the bulk deletion succeeds and carries the
        // error inside its list. Both forms are brought down to the bare error object here, so
        // that a caller can check them alike.
        if (command == "delete_capture_command") {
            const auto [ok, body] = call(command, json{{"id", id}});
            EXPECT_FALSE(ok);
            return json::parse(body);
        }
        const auto [ok, body] =
            call(command, json{{"ids", json::array({id})}, {"cloudToo", false}});
        EXPECT_TRUE(ok) << body;
        const json answer = json::parse(body);
        EXPECT_EQ(answer["deleted"], json::array());
        // The list is indexed below, so its length is checked first. An ASSERT macro cannot be
        // used in a function that returns a value, hence the recorded failure and the early return
        // of a null value.
        if (answer["failed"].size() != 1) {
            ADD_FAILURE() << body;
            return json();
        }
        EXPECT_EQ(answer["failed"][0]["id"], id);
        return answer["failed"][0]["error"];
    }

    RecordingOpener opener;
    TaskRuntime runtime;
    Dispatcher commands;
};

// The page arguments may be missing or null, and both mean the whole list. With three records,
// offset 1 and limit 1 give the middle one, "b", and offset 3 gives no items. A negative offset
// and a limit with a fraction are refused rather than rounded or clamped.
TEST_F(CatalogCommands, ListDecodesOptionalCounts) {
    store({plain_record("a", "2025-01-01T00:00:00Z"), plain_record("b", "2025-01-02T00:00:00Z"),
           plain_record("c", "2025-01-03T00:00:00Z")});
    const auto ids = [](const std::string& body) {
        std::vector<std::string> out;
        const json page = json::parse(body);
        for (const auto& item : page["items"]) {
            out.push_back(item["id"]);
        }
        return out;
    };
    // Newest first, the reverse of the order in which the records were stored.
    const std::vector<std::string> all{"c", "b", "a"};
    EXPECT_EQ(ids(call("list_captures_command", json::object()).second), all);
    EXPECT_EQ(
        ids(call("list_captures_command", json{{"offset", nullptr}, {"limit", nullptr}}).second),
        all);
    const auto page = call("list_captures_command", json{{"offset", 1}, {"limit", 1}});
    EXPECT_TRUE(page.first);
    EXPECT_EQ(ids(page.second), std::vector<std::string>{"b"});
    // The total counts the whole catalog and not the page: one item came back, yet it says 3, and
    // it stays 3 for the empty page past the end.
    EXPECT_EQ(json::parse(page.second)["total"], 3);
    EXPECT_EQ(json::parse(call("list_captures_command", json{{"offset", 3}}).second),
              json::parse(R"({"items":[],"total":3})"));
    EXPECT_FALSE(call("list_captures_command", json{{"offset", -1}}).first);
    EXPECT_FALSE(call("list_captures_command", json{{"limit", 2.5}}).first);
}

// The list is answered as the catalog writer's text, byte for byte what a JSON tree built from
// that text would print: texts with quotes, control characters, Cyrillic letters and bytes that
// are not UTF-8, every optional field present and absent.
TEST_F(CatalogCommands, ListAnswersTheWrittenPageUnchanged) {
    CaptureRecord odd = plain_record("odd \"one\"\\ \x01\x1f\t", "2025-01-03T00:00:00Z");
    odd.kind = CaptureKind::Video;
    // The largest 64-bit unsigned value. A reader or writer that went through a floating point
    // number would lose its last digits, and the comparison of texts would show it.
    odd.duration_seconds = 18446744073709551615u;
    // The bytes 0xFF and 0xFE cannot occur in UTF-8, so each is replaced by a U+FFFD of its own,
    // which gives the two expected at the end of the test.
    odd.file_path = "/home/user/Знімки/\xff\xfe.png";
    odd.thumbnail_path = "/tmp/thumb \x7f.png";
    // Ends with the first two bytes of a three-byte sequence, so the text is cut in the middle of
    // a character.
    odd.title = "line\nbreak \xe2\x82";
    odd.width = 4294967295u;
    odd.favorite = true;
    odd.cloud = CloudCopy{"up", "https://share.example/s/1?a=b&c=\"d\"", "2026-01-01T00:00:00Z",
                          std::nullopt};
    const CaptureRecord plain = plain_record("plain");
    store({plain, odd});
    const auto [ok, body] = call("list_captures_command", json::object());
    ASSERT_TRUE(ok);
    // The records were stored as plain, odd and come back as odd, plain, since odd is a day newer.
    // The 2 is the page's total.
    EXPECT_EQ(body, serialize_capture_page({{odd, plain}, 2}));
    // The ordered form keeps the keys as they were written. The default JSON type sorts them by
    // name, and its text would then differ even if the answer were right.
    const auto tree = nlohmann::ordered_json::parse(body);
    EXPECT_EQ(body, tree.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    EXPECT_EQ(tree["items"][0]["filePath"], "/home/user/Знімки/\uFFFD\uFFFD.png");
}

TEST_F(CatalogCommands, UnknownIdsAnswerNotInIndexWithoutAPath) {
    // Compared as exact text, so an added "path" key or another order of keys would fail the test.
    const std::string expected =
        R"({"code":"not-in-index","detail":"capture x is not in the index"})";
    EXPECT_EQ(call("open_capture_command", json{{"id", "x"}}), std::make_pair(false, expected));
    EXPECT_EQ(call("set_capture_favorite_command", json{{"id", "x"}, {"favorite", true}}),
              std::make_pair(false, expected));
    EXPECT_EQ(call("delete_capture_command", json{{"id", "x"}}), std::make_pair(false, expected));
    // Asking whether an unknown capture is present is no error: the command succeeds and its body
    // is false. The string literals with the s suffix give the pair the same type as the one
    // call() returns.
    EXPECT_EQ(call("capture_present_command", json{{"id", "x"}}), std::make_pair(true, "false"s));
    EXPECT_TRUE(opener.calls.empty());
    // A payload without its key is answered by a bare JSON string instead of an object with a
    // code, so the expected text is a dumped string, quotes included.
    EXPECT_EQ(call("open_capture_command", json::object()).second,
              json("command open_capture_command missing required key id").dump());
}

TEST_F(CatalogCommands, FavoriteAnswersTheWholeRecord) {
    store({plain_record("a")});
    const auto answer = call("set_capture_favorite_command", json{{"id", "a"}, {"favorite", true}});
    ASSERT_TRUE(answer.first) << answer.second;
    // Built from scratch rather than read back, so the answer is held against what the record
    // should be and not against what the catalog happens to store.
    CaptureRecord expected = plain_record("a");
    expected.favorite = true;
    EXPECT_EQ(answer.second, serialize_capture_record(expected, JsonForm::Compact));
}

TEST_F(CatalogCommands, PresenceAndDeletion) {
    const CaptureRecord kept = record_with_file("kept");
    CaptureRecord gone = record_with_file("gone");
    // The file goes but the record still names it, which is the state of a capture deleted by hand
    // outside the program.
    fs::remove(gone.file_path);
    store({kept, gone});
    EXPECT_EQ(call("capture_present_command", json{{"id", "kept"}}).second, "true");
    EXPECT_EQ(call("capture_present_command", json{{"id", "gone"}}).second, "false");
    // The total is 1 and not 2 because the presence question just before dropped the record whose
    // file is gone. The listing has to come after that question to show this.
    EXPECT_EQ(json::parse(call("list_captures_command", json::object()).second)["total"], 1);

    EXPECT_EQ(call("delete_capture_command", json{{"id", "kept"}}), std::make_pair(true, "null"s));
    EXPECT_FALSE(fs::exists(kept.file_path));
    // The first deletion took the record out of the catalog, so the same id is now unknown and the
    // command fails.
    EXPECT_FALSE(call("delete_capture_command", json{{"id", "kept"}}).first);
}

TEST_F(CatalogCommands, OpenAndRevealGoThroughTheOpener) {
    const CaptureRecord record = record_with_file("a");
    store({record});
    EXPECT_EQ(call("open_capture_command", json{{"id", "a"}}), std::make_pair(true, "null"s));
    // Opening takes a record's id while revealing takes a path, so the reveal command is given the
    // path stored in the record.
    EXPECT_EQ(call("reveal_capture_command", json{{"path", record.file_path}}),
              std::make_pair(true, "null"s));
    EXPECT_EQ(opener.calls,
              (std::vector<std::string>{"open " + record.file_path, "reveal " + record.file_path}));

    EXPECT_EQ(
        json::parse(call("reveal_capture_command", json{{"path", "relative.png"}}).second),
        (json{
            {"code", "reveal"}, {"path", "relative.png"}, {"detail", "the path is not absolute"}}));
    // Still the two calls from before: the relative path was refused before the opener was asked.
    EXPECT_EQ(opener.calls.size(), 2u);

    // From here on the opener fails. Both commands wrap its text in an error with the code
    // "reveal", the open command too, and name the record's file as the path.
    opener.failure = "no program for this file";
    EXPECT_EQ(json::parse(call("open_capture_command", json{{"id", "a"}}).second),
              (json{{"code", "reveal"},
                    {"path", record.file_path},
                    {"detail", "no program for this file"}}));
    EXPECT_EQ(json::parse(call("reveal_capture_command", json{{"path", record.file_path}}).second),
              (json{{"code", "reveal"},
                    {"path", record.file_path},
                    {"detail", "no program for this file"}}));
}

// A record is only text in "captures.json": one naming anything but a capture of the program
// is neither deleted (alone or among others) nor opened nor shown, and stays in History. A link
// under a capture's name is never opened or shown either; deleting its record removes the link
// alone, so that such an entry can leave History.
TEST_F(CatalogCommands, HostileRecordsAreRefusedAndNothingIsTouched) {
    for (const test::HostilePath& hostile : test::make_hostile_paths(dir.path())) {
        SCOPED_TRACE(hostile.name);
        CaptureRecord record = plain_record(hostile.name);
        record.file_path = hostile.path.string();
        // Replaces the whole catalog, so each round has just its own record and nothing is carried
        // over from the round before.
        store({record});
        // Pairs each command with the key it reads: the id for opening, the path for revealing.
        // Both have to refuse, whether the path comes from the record or from the call.
        for (const auto& [command, key, value] :
             {std::tuple{"open_capture_command", "id", hostile.name},
              std::tuple{"reveal_capture_command", "path", hostile.path.string()}}) {
            const auto answer = call(command, json{{key, value}});
            EXPECT_FALSE(answer.first) << command;
            EXPECT_EQ(json::parse(answer.second)["code"], "reveal") << command;
        }
        if (hostile.removable) {
            EXPECT_TRUE(call("delete_capture_command", json{{"id", hostile.name}}).first);
            EXPECT_FALSE(find_capture(app, hostile.name));
            // symlink_status looks at the entry itself. A plain exists() follows a link and would
            // tell about its target instead.
            EXPECT_FALSE(fs::exists(fs::symlink_status(hostile.path)));
            // The guarded file is what the entry could lead to, and it has to outlive the deletion
            // as well as the refusals below.
            EXPECT_TRUE(fs::exists(hostile.guarded));
            continue;
        }
        // The order of the two commands does not matter, as a refusal keeps the record: the second
        // one meets the same catalog as the first.
        for (const char* command : {"delete_capture_command", "delete_captures_command"}) {
            const json refused = deletion_refusal(command, hostile.name);
            EXPECT_EQ(refused["code"], "unknown") << command;
            EXPECT_EQ(refused["path"], hostile.path.string()) << command;
            EXPECT_TRUE(find_capture(app, hostile.name)) << command;
        }
        EXPECT_TRUE(fs::exists(fs::symlink_status(hostile.path)));
        EXPECT_TRUE(fs::exists(hostile.guarded));
    }
    // Checked once after the loop, since the opener's list gathers the calls of all the rounds.
    EXPECT_TRUE(opener.calls.empty());
    EXPECT_TRUE(logged("[catalog] refused to delete "));
}

// A bulk deletion's failures reach the page as JSON even when their texts are not UTF-8 (a
// record's path from "captures.json", an id the call carried): each such byte is U+FFFD.
TEST_F(CatalogCommands, ABulkDeletionWhoseFailuresAreNotUtf8IsAnsweredAsJson) {
    CaptureRecord record = plain_record("b");
    // The file lies in a folder of documents and does not have a capture's name, so its deletion
    // is refused and its path ends up in the answer.
    record.file_path = (dir / "documents" / "\xff\xfe.png").string();
    test::write_file(record.file_path, "the user's");
    store({record});
    const auto [ok, body] = call("delete_captures_command",
                                 json{{"ids", json::array({"b", "c\xff"})}, {"cloudToo", false}});
    ASSERT_TRUE(ok) << body;
    json answer;
    // The parser throws on bytes that are not UTF-8, so parsing without an exception is itself the
    // proof that they were replaced.
    ASSERT_NO_THROW(answer = json::parse(body)) << body;
    EXPECT_EQ(answer["deleted"], json::array());
    ASSERT_EQ(answer["failed"].size(), 2u) << body;
    // The failures are listed in the order of the ids in the call.
    EXPECT_EQ(answer["failed"][0]["id"], "b");
    EXPECT_EQ(answer["failed"][0]["error"]["path"],
              (dir / "documents" / "\uFFFD\uFFFD.png").string());
    EXPECT_EQ(answer["failed"][1]["id"], "c\uFFFD");
    EXPECT_EQ(answer["failed"][1]["error"],
              (json{{"code", "not-in-index"}, {"detail", "capture c\uFFFD is not in the index"}}));
    EXPECT_TRUE(fs::exists(record.file_path));
}

// What the start-up adopted, a picture of any name in a day folder and a recording of any
// "video-" name in the save folder, is opened, shown and deleted like the program's own.
TEST_F(CatalogCommands, WhatTheStartUpAdoptedIsOpenedShownAndDeleted) {
    // Two by two pixels with four bytes each, 16 bytes in all.
    const CapturedFrame frame{std::vector<uint8_t>(2 * 2 * 4, 200), 2, 2};
    const auto png = encode_png(frame, CompressionChoice::Fast);
    ASSERT_TRUE(png);
    // The record made for an adopted file takes the file's name without its extension as its id,
    // so this one is found as "holiday" and the recording as "video-clip".
    const fs::path picture = data() / "captures" / "2025-01-02" / "holiday.png";
    test::write_file(picture, std::string(png->begin(), png->end()));
    const fs::path recording = dir / "Pictures" / "Kestrova" / "video-clip.mp4";
    test::write_file(recording, test::mp4::finished_mp4(3, 640, 480));
    // The callback supplies the save folder to look in, and the result is the number of files
    // adopted: one picture and one recording make 2.
    const auto adopted = reconcile_catalog(
        app, [&recording] { return std::optional<fs::path>(recording.parent_path()); });
    ASSERT_TRUE(adopted && *adopted == 2) << (adopted ? "" : adopted.error());

    for (const auto& [id, file] :
         {std::pair{"holiday", picture}, std::pair{"video-clip", recording}}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(call("open_capture_command", json{{"id", id}}), std::make_pair(true, "null"s));
        EXPECT_EQ(call("reveal_capture_command", json{{"path", file.string()}}),
                  std::make_pair(true, "null"s));
        EXPECT_EQ(call("delete_capture_command", json{{"id", id}}), std::make_pair(true, "null"s));
        EXPECT_FALSE(fs::exists(file));
    }
    // Two files, each opened once and revealed once. Deleting does not go through the opener.
    EXPECT_EQ(opener.calls.size(), 4u);
    EXPECT_TRUE(stored().empty());
}

// Nothing in this test tells the app of "old save folder", yet files with these names are deleted
// from it. The names cover a recording and a capture, each also with a number added, and a capture
// with two numbers added.
TEST_F(CatalogCommands, ARecordingOrACaptureInAnEarlierSaveFolderIsStillDeleted) {
    for (const char* name : {"video-20250102-030405.mp4", "video-20250102-030405-2.mp4",
                             "capture-20250102-030405-006.png", "capture-20250102-030405-006-3.png",
                             "capture-20250102-030405-006-2-2.png"}) {
        SCOPED_TRACE(name);
        CaptureRecord record = plain_record(name);
        record.file_path = (dir / "old save folder" / name).string();
        test::write_file(record.file_path, "bytes");
        store({record});
        EXPECT_EQ(call("delete_capture_command", json{{"id", name}}),
                  std::make_pair(true, "null"s));
        EXPECT_FALSE(fs::exists(record.file_path));
    }
}

// A thumbnail path in a record is not enough to have that file deleted. One record simply names a
// user's file; the other reaches the same file through its id. One is removed by a deletion and
// the other by a presence question, as both ways clean up thumbnails.
TEST_F(CatalogCommands, OnlyTheProgramsOwnThumbnailIsDeleted) {
    CaptureRecord record = record_with_file("a");
    const fs::path elsewhere = dir / "documents" / "notes.png";
    test::write_file(elsewhere, "the user's");
    record.thumbnail_path = elsewhere.string();
    CaptureRecord escaping = record_with_file("b");
    escaping.id = "../../documents/notes";
    // With this id the path becomes data/thumbnails/../../documents/notes.png. The two steps up
    // lead out of the data folder, so it is the same file as elsewhere, although it is built
    // exactly as a real thumbnail's path is.
    escaping.thumbnail_path = (data() / "thumbnails" / escaping.id).string() + ".png";
    // With its file gone, the presence question below drops this record, and that is the moment
    // when its thumbnail would be removed.
    fs::remove(escaping.file_path);
    store({record, escaping});
    EXPECT_TRUE(call("delete_capture_command", json{{"id", "a"}}).first);
    EXPECT_EQ(call("capture_present_command", json{{"id", escaping.id}}).second, "false");
    EXPECT_TRUE(fs::exists(elsewhere));
    EXPECT_TRUE(stored().empty());
}

}  // namespace
}  // namespace kestrova
