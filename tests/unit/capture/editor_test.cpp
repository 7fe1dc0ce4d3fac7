/*
 * Takes an editor export from raw request to finished picture, first through the parser alone and
 * then through the save and copy commands. The parser tests hand over a body with text headers and
 * compare either the parsed request or the exact error text. The command tests share a fixture
 * that sends the same kind of body to a real dispatcher, runs the queued tasks in the test's own
 * thread and returns the JSON answer. They then look at the disk and the in-memory clipboard,
 * because an answer alone would not show a stray file or an overwritten one.
 */
#include "capture/editor.h"

#include <deque>
#include <functional>

#include <gtest/gtest.h>

#include "commands/command_list.h"
#include "commands/dispatcher.h"
#include "commands/editor_commands.h"
#include "fakes/fake_clipboard.h"
#include "handle/app.h"
#include "png/png.h"
#include "support/editor_request_fixture.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using Headers = std::map<std::string, std::string>;
using nlohmann::json;

// The sizes are text, so a test can send "+10", "wide" or a number too large for 32 bits. Nothing
// here matches the byte count to the sizes; tests of short bodies rely on that.
RawBody body_of(std::vector<uint8_t> bytes, std::string id, std::string width, std::string height) {
    return RawBody{std::move(bytes),
                   {{"x-capture-id", std::move(id)},
                    {"x-width", std::move(width)},
                    {"x-height", std::move(height)}}};
}

// Gives the detail text of a refused parse, after checking what the refusals have in common: code
// Unknown and no path. If the parse succeeded, the check is recorded as failed and an empty string
// comes back, since reading error() from a result that holds a value is not allowed.
std::string failure(const Result<EditorPngRequest, AppError>& parsed) {
    EXPECT_FALSE(parsed.has_value());
    if (parsed) {
        return {};
    }
    EXPECT_EQ(parsed.error().code, ErrorCode::Unknown);
    EXPECT_EQ(parsed.error().path, std::nullopt);
    return parsed.error().detail;
}

// The number read, or the failure text.
std::string outcome(const Result<uint32_t, std::string>& read) {
    return read ? std::to_string(*read) : read.error();
}

// The exact wording is part of what is tested, and "missing" and "bad" are separate outcomes: a
// bad header also carries the reason the number could not be read.
TEST(EditorHeaderValue, ReadsUnsignedDecimalsAndNamesEachFailure) {
    struct Case {
        std::optional<std::string> value;
        std::string expected;
    };
    const std::string bad = "editor export: bad header x-width: ";
    // The limit is on the value, not on the digits: 4294967295 is the largest 32-bit number and
    // still reads with ten zeros in front, while 4294967296 is one too many. One leading plus is
    // allowed, a minus is not. A value holding a non-ASCII byte or a NUL counts as missing rather
    // than bad, but a tab is merely an invalid digit. The NUL case passes its length of 3 because
    // a plain literal would end at the NUL and read as "6".
    const std::vector<Case> cases = {
        {"640", "640"},
        {"+640", "640"},
        {"0640", "640"},
        {"+12", "12"},
        {"0", "0"},
        {"4294967295", "4294967295"},
        {"00000000004294967295", "4294967295"},
        {std::nullopt, "editor export: missing header x-width"},
        {"64\xC3\xA9", "editor export: missing header x-width"},
        {std::string("6\0004", 3), "editor export: missing header x-width"},
        {"", bad + "cannot parse integer from empty string"},
        {"-1", bad + "invalid digit found in string"},
        {"+", bad + "invalid digit found in string"},
        {"-", bad + "invalid digit found in string"},
        {"++1", bad + "invalid digit found in string"},
        {" 64", bad + "invalid digit found in string"},
        {"64 ", bad + "invalid digit found in string"},
        {"6\t4", bad + "invalid digit found in string"},
        {"abc", bad + "invalid digit found in string"},
        {"0x10", bad + "invalid digit found in string"},
        {"4294967296", bad + "number too large to fit in target type"},
        {"+99999999999999999999999", bad + "number too large to fit in target type"},
    };
    for (const auto& c : cases) {
        Headers headers;
        // An absent value leaves the map empty, which must stay distinct from a header that is
        // present with an empty value: the first is missing, the second is bad.
        if (c.value) {
            headers["x-width"] = *c.value;
        }
        EXPECT_EQ(outcome(editor_header_value(headers, "x-width")), c.expected)
            << (c.value ? *c.value : "(absent)");
    }
}

// The header map compares its keys exactly, so a plain find for "x-width" would miss "X-Width";
// the lookup itself has to ignore case.
TEST(EditorHeaderValue, MatchesNamesWithoutRegardToCase) {
    EXPECT_EQ(outcome(editor_header_value({{"X-Width", "7"}}, "x-width")), "7");
    EXPECT_EQ(outcome(editor_header_value({{"X-HEIGHT", "9"}}, "x-height")), "9");
}

// A picture of 10 by 10 needs 400 bytes and this body has 3, yet it parses: the length is left to
// whoever uses the pixels.
TEST(EditorPngRequestParsing, AGoodCallGivesTheRequestWithTheBodyUnchecked) {
    const auto parsed = parse_editor_png_request(body_of({1, 2, 3}, "c1-edited", "+10", "010"));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->capture_id, "c1-edited");
    EXPECT_EQ(parsed->rgba, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(parsed->width, 10u);
    EXPECT_EQ(parsed->height, 10u);

    // An empty id passes as well, since the header is present and the text is neither a dot name
    // nor holds a separator.
    const auto empty_id = parse_editor_png_request(body_of({}, "", "1", "1"));
    ASSERT_TRUE(empty_id.has_value());
    EXPECT_EQ(empty_id->capture_id, "");
}

// Several of these calls are wrong in more than one way, so the text that comes back shows which
// check ran first: body kind, then id, then width, then height.
TEST(EditorPngRequestParsing, RefusesInOrderWithTheFirstFailure) {
    // A JSON payload is refused for its kind, even though it carries a key named like a header.
    EXPECT_EQ(failure(parse_editor_png_request(json{{"x-width", "1"}})),
              "editor export: expected a binary body");

    RawBody no_id = body_of({}, "x", "1", "1");
    no_id.headers.erase("x-capture-id");
    EXPECT_EQ(failure(parse_editor_png_request(no_id)),
              "editor export: missing header x-capture-id");
    // The explicit length keeps the NUL inside the id. As with the sizes, such a value is reported
    // as missing.
    EXPECT_EQ(failure(parse_editor_png_request(body_of({}, std::string("a\0b", 3), "1", "1"))),
              "editor export: missing header x-capture-id");

    // The id is refused before the sizes are read.
    EXPECT_EQ(failure(parse_editor_png_request(body_of({}, "..", "-1", "-1"))),
              "editor export: bad header x-capture-id: not a file name");

    RawBody no_height = body_of({}, "x", "1", "1");
    no_height.headers.erase("x-height");
    EXPECT_EQ(failure(parse_editor_png_request(no_height)),
              "editor export: missing header x-height");
    // Both sizes are bad here and only the width is named, so the height is not reached until the
    // width has been read.
    EXPECT_EQ(failure(parse_editor_png_request(body_of({}, "x", "wide", "-1"))),
              "editor export: bad header x-width: invalid digit found in string");
    EXPECT_EQ(failure(parse_editor_png_request(body_of({}, "x", "1", "4294967296"))),
              "editor export: bad header x-height: number too large to fit in target type");
}

// The id becomes part of a file name, so it must not lead out of the folder. Backslash and the
// colon of "C:name" are refused like a slash, whichever platform the test runs on.
TEST(EditorPngRequestParsing, RefusesIdsThatAreNotPlainFileNameStems) {
    const std::string separator =
        "editor export: bad header x-capture-id: "
        "must not hold a path separator";
    const std::string dots = "editor export: bad header x-capture-id: not a file name";
    for (const auto& [id, text] : std::vector<std::pair<std::string, std::string>>{
             {".", dots},
             {"..", dots},
             {"../up", separator},
             {"..\\a", separator},
             {"/etc/x", separator},
             {"a/b", separator},
             {"C:name", separator},
         }) {
        EXPECT_EQ(failure(parse_editor_png_request(body_of({}, id, "1", "1"))), text) << id;
    }
    // Dots inside a name are harmless.
    EXPECT_TRUE(parse_editor_png_request(body_of({}, "...", "1", "1")).has_value());
    EXPECT_TRUE(parse_editor_png_request(body_of({}, "a..b-edited", "1", "1")).has_value());
}

// The request the editor page sent for a cropped, pixelated picture, as the page tests kept it.
RawBody page_request() {
    auto fixture = test::editor_request_fixture();
    return RawBody{std::move(fixture.body), std::move(fixture.headers)};
}

TEST(EditorPngRequestParsing, TheRequestThePageSendsIsUnderstood) {
    // Kept in a const variable so the original bytes are still there to compare after the parse.
    const RawBody sent = page_request();
    const auto parsed = parse_editor_png_request(sent);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().detail;
    EXPECT_EQ(parsed->capture_id, "capture-20260101-120000-000-edited");
    EXPECT_EQ(parsed->width, 200u);
    EXPECT_EQ(parsed->height, 120u);
    // 200 x 120 pixels at 4 bytes each is 96000 bytes, so the page's sizes and its body agree.
    EXPECT_EQ(parsed->rgba.size(), size_t{200} * 120 * 4);
    EXPECT_EQ(parsed->rgba, sent.bytes);
}

// The real dispatcher over a home in a temp folder, the clipboard in memory, tasks run on
// request.
class EditorCommands : public ::testing::Test {
  protected:
    // The dispatcher gets a task runner that only queues; nothing queued runs until call() drains
    // the queue. The lambda holds this fixture's address, and the app a pointer to its clipboard,
    // so both must outlive the dispatcher.
    EditorCommands()
        : commands(app, [this](std::function<void()> task) { tasks.push_back(std::move(task)); }) {
        app.folders.data = home / "data";
        app.folders.pictures = home / "Pictures";
        app.clipboard = &clipboard;
        register_all_commands(commands);
    }

    // Sends one command and returns its success flag and parsed body. The responder writes to a
    // local variable by reference, so the answer has to arrive before this returns; draining the
    // queue here sees to that for queued work.
    std::pair<bool, json> call(const std::string& name, Payload payload) {
        std::optional<std::pair<bool, json>> answer;
        commands.invoke(Invocation{name, "main", std::move(payload)},
                        Responder([&](bool ok, std::string body) {
                            answer = {ok, json::parse(body)};
                        }));
        // Each task is taken off the queue before it runs, because it may queue another one; the
        // loop ends only when nothing is left.
        while (!tasks.empty()) {
            auto task = std::move(tasks.front());
            tasks.pop_front();
            task();
        }
        // A command that does not answer is recorded as a failure, and the caller gets false with
        // a JSON null instead of reading an empty optional.
        EXPECT_TRUE(answer.has_value());
        return answer.value_or(std::pair<bool, json>{});
    }

    fs::path save_folder() const { return home / "Pictures" / "Kestrova"; }

    // Members are built in this order and destroyed in reverse: the dispatcher comes last because
    // it uses the app and the queue, and the temp folder goes only after the rest.
    test::TempDir home;
    test::FakeClipboard clipboard;
    App app;
    std::deque<std::function<void()>> tasks;
    Dispatcher commands;
};

// Compared as a whole object, so an answer with an extra key, such as a path, would not match.
json error_json(ErrorCode code, const std::string& detail) {
    return json{{"code", std::string(error_code_name(code))}, {"detail", detail}};
}

TEST_F(EditorCommands, SaveWritesTheEditedNameAndThenTheNextFreeOne) {
    // Two pixels of four bytes: opaque red, then blue at alpha 128. The half-transparent one would
    // show a save that drops or premultiplies alpha.
    const std::vector<uint8_t> pixels = {255, 0, 0, 255, 0, 0, 255, 128};
    const auto first = call("save_editor_png_command", body_of(pixels, "c7-edited", "2", "1"));
    EXPECT_EQ(first, std::make_pair(true, json((save_folder() / "c7-edited.png").string())));
    // The same id again gives "-2", not "-1": the unnumbered file counts as the first.
    const auto second = call("save_editor_png_command", body_of(pixels, "c7-edited", "2", "1"));
    EXPECT_EQ(second, std::make_pair(true, json((save_folder() / "c7-edited-2.png").string())));

    const auto decoded = decode_png_file(save_folder() / "c7-edited.png", 16);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, 2u);
    EXPECT_EQ(decoded->height, 1u);
    EXPECT_EQ(decoded->rgba, pixels);
    EXPECT_TRUE(clipboard.calls().empty());
}

// A save never replaces what is under a name already, a file or a link (whose target stays as
// it was): it takes the next free name.
TEST_F(EditorCommands, SaveNeverReplacesAFileOrWritesThroughALink) {
    // The plain name is held by a file and "-2" by a link, so the save must reach "-3". Writing
    // this file first also makes the folder that the link is created in.
    const fs::path earlier = save_folder() / "c7-edited.png";
    test::write_file(earlier, "an earlier picture");
    const fs::path target = home / "documents" / "notes.txt";
    test::write_file(target, "the user's notes");
    fs::create_symlink(target, save_folder() / "c7-edited-2.png");
    const std::vector<uint8_t> pixels = {255, 0, 0, 255, 0, 0, 255, 128};
    EXPECT_EQ(call("save_editor_png_command", body_of(pixels, "c7-edited", "2", "1")),
              std::make_pair(true, json((save_folder() / "c7-edited-3.png").string())));
    EXPECT_EQ(test::read_file(earlier), "an earlier picture");
    EXPECT_EQ(test::read_file(target), "the user's notes");
    EXPECT_TRUE(fs::is_symlink(save_folder() / "c7-edited-2.png"));
    const auto decoded = decode_png_file(save_folder() / "c7-edited-3.png", 16);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->rgba, pixels);
}

TEST_F(EditorCommands, ThePagesRequestIsSavedPixelForPixel) {
    const RawBody sent = page_request();
    const auto saved = call("save_editor_png_command", sent);
    const fs::path file = save_folder() / "capture-20260101-120000-000-edited.png";
    EXPECT_EQ(saved, std::make_pair(true, json(file.string())));
    const auto decoded = decode_png_file(file, 1 << 20);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, 200u);
    EXPECT_EQ(decoded->rgba, sent.bytes);
}

// A 2 x 2 picture is 16 bytes. Success is answered with null because there is no path to report,
// and the save folder must not even be created.
TEST_F(EditorCommands, CopyPutsThePictureOnTheClipboard) {
    const std::vector<uint8_t> pixels(16, 7);
    EXPECT_EQ(call("copy_editor_png_command", body_of(pixels, "c7-edited", "2", "2")),
              std::make_pair(true, json(nullptr)));
    const auto on_clipboard = clipboard.read_image();
    ASSERT_TRUE(on_clipboard.has_value());
    EXPECT_EQ(on_clipboard->rgba, pixels);
    EXPECT_EQ(on_clipboard->width, 2u);
    EXPECT_FALSE(fs::exists(save_folder()));
}

// 10 x 10 pixels need 400 bytes and only 100 are sent. The parser lets this through, so each
// command depends on its own last step to refuse it, and the error code tells which one did.
TEST_F(EditorCommands, AShortBodyIsAnsweredByTheClipboardAndTheEncoder) {
    const std::vector<uint8_t> short_body(100, 1);
    EXPECT_EQ(call("copy_editor_png_command", body_of(short_body, "c-edited", "10", "10")),
              std::make_pair(false, error_json(ErrorCode::Clipboard,
                                               "clipboard image has invalid RGBA length for "
                                               "c-edited: expected 400, got 100")));
    // The length is checked before the clipboard is called, so its earlier content would not be
    // lost.
    EXPECT_TRUE(clipboard.calls().empty());

    const auto saved = call("save_editor_png_command", body_of(short_body, "c-edited", "10", "10"));
    EXPECT_FALSE(saved.first);
    EXPECT_EQ(saved.second["code"], "png-encode");
    EXPECT_FALSE(saved.second.contains("path"));
    // A failed encode must leave no file behind under the name.
    EXPECT_FALSE(fs::exists(save_folder() / "c-edited.png"));
}

// Both commands have to give the same refusals, so each is sent a body of the wrong kind and two
// ids that hold separators.
TEST_F(EditorCommands, RefusalsAreAnsweredBeforeAnythingIsWrittenOrCopied) {
    for (const std::string command : {"save_editor_png_command", "copy_editor_png_command"}) {
        EXPECT_EQ(call(command, json{{"x-capture-id", "c"}, {"x-width", "1"}, {"x-height", "1"}}),
                  std::make_pair(false, error_json(ErrorCode::Unknown,
                                                   "editor export: expected a binary body")))
            << command;
        EXPECT_EQ(call(command, body_of(std::vector<uint8_t>(4, 1), "..\\a", "1", "1")),
                  std::make_pair(false, error_json(ErrorCode::Unknown,
                                                   "editor export: bad header x-capture-id: "
                                                   "must not hold a path separator")))
            << command;
        // From Pictures/Kestrova, "../../escape" would land in the home folder as escape.png, the
        // very file looked for below.
        EXPECT_EQ(call(command, body_of(std::vector<uint8_t>(4, 1), "../../escape", "1", "1"))
                      .second["detail"],
                  "editor export: bad header x-capture-id: must not hold a path separator");
    }
    // Not even the parent of the save folder exists, so the refusal came before any folder was
    // made.
    EXPECT_FALSE(fs::exists(home / "Pictures"));
    EXPECT_FALSE(fs::exists(home / "escape.png"));
    EXPECT_TRUE(clipboard.calls().empty());
}

}  // namespace
}  // namespace kestrova
