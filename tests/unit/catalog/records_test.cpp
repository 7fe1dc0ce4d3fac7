/*
 * Fixes the catalog's JSON text in both directions: the exact bytes that the serializers write,
 * and what the reader accepts, fills in or refuses. Two sample records feed most of it, one with
 * nearly all its optional fields set and one with most of them empty. The writer tests compare
 * with literal text, so a change in key order, spacing or the handling of null fails there. The
 * reader tests read back written text or hand-made damaged text, and compare records or error
 * messages.
 */
#include "catalog/records.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrova {
namespace {

// The values are chosen for their escaping: the backslashes, the quotes and the tab must be
// escaped in JSON, while the Cyrillic letters stay as plain UTF-8. The kind is left at its
// default, which the golden text shows to be "image".
CaptureRecord image_record() {
    CaptureRecord record;
    record.id = "capture-20250102-030405-006";
    record.file_path = "C:\\Users\\Иван\\capture-20250102-030405-006.png";
    record.thumbnail_path = "/data/thumbnails/capture-20250102-030405-006.png";
    record.width = 1920;
    record.height = 1080;
    record.created_at = "2025-01-02T03:04:05.006+02:00";
    record.source = CaptureSource::Region;
    record.title = "a \"quoted\"\ttitle";
    record.favorite = true;
    // The values are id, shareUrl, expiresAt and thumbUrl, in that order.
    record.cloud = CloudCopy{"up-1", "https://k.example/s/1", "2025-02-01T00:00:00Z", std::nullopt};
    return record;
}

// The counterpart of image_record: it has a duration, but no thumbnail, title or cloud copy, so it
// shows how absent values are written.
CaptureRecord video_record() {
    CaptureRecord record;
    record.id = "video-20250102-030405";
    record.kind = CaptureKind::Video;
    record.duration_seconds = 95;
    record.file_path = "/home/u/Pictures/Kestrova/video-20250102-030405.mp4";
    record.width = 1280;
    record.height = 720;
    record.created_at = "2025-01-02T03:04:05+02:00";
    record.source = CaptureSource::Region;
    return record;
}

TEST(CatalogFileForm, GoldenBytes) {
    // An empty catalog is written without any line break.
    EXPECT_EQ(serialize_catalog({}), "[]");
    // The indent is two spaces and no line break follows the last bracket. An absent duration
    // leaves its key out altogether, as in the first record, while the other absent optionals are
    // written as null. In this raw string \t is a backslash and a letter, the JSON escape, and not
    // a tab.
    const std::string expected = R"([
  {
    "id": "capture-20250102-030405-006",
    "kind": "image",
    "filePath": "C:\\Users\\Иван\\capture-20250102-030405-006.png",
    "thumbnailPath": "/data/thumbnails/capture-20250102-030405-006.png",
    "width": 1920,
    "height": 1080,
    "createdAt": "2025-01-02T03:04:05.006+02:00",
    "source": "region",
    "title": "a \"quoted\"\ttitle",
    "favorite": true,
    "cloud": {
      "id": "up-1",
      "shareUrl": "https://k.example/s/1",
      "expiresAt": "2025-02-01T00:00:00Z",
      "thumbUrl": null
    }
  },
  {
    "id": "video-20250102-030405",
    "kind": "video",
    "durationSeconds": 95,
    "filePath": "/home/u/Pictures/Kestrova/video-20250102-030405.mp4",
    "thumbnailPath": null,
    "width": 1280,
    "height": 720,
    "createdAt": "2025-01-02T03:04:05+02:00",
    "source": "region",
    "title": null,
    "favorite": false,
    "cloud": null
  }
])";
    EXPECT_EQ(serialize_catalog({image_record(), video_record()}), expected);
}

TEST(CatalogFileForm, CompactFormsOfCommandAnswers) {
    // The same keys in the same order as in the catalog file, without any white space between
    // them.
    EXPECT_EQ(serialize_capture_record(video_record(), JsonForm::Compact),
              R"({"id":"video-20250102-030405","kind":"video","durationSeconds":95,)"
              R"("filePath":"/home/u/Pictures/Kestrova/video-20250102-030405.mp4",)"
              R"("thumbnailPath":null,"width":1280,"height":720,)"
              R"("createdAt":"2025-01-02T03:04:05+02:00","source":"region","title":null,)"
              R"("favorite":false,"cloud":null})");
    EXPECT_EQ(serialize_cloud_copy(CloudCopy{"a", "b", std::nullopt, "c"}, JsonForm::Compact),
              R"({"id":"a","shareUrl":"b","expiresAt":null,"thumbUrl":"c"})");
    // The total is passed on as given and is not the number of items on the page: here it is 7
    // with no items.
    EXPECT_EQ(serialize_capture_page(CapturePage{{}, 7}), R"({"items":[],"total":7})");
    // This error carries no path, and its "path" key is left out instead of being written as null.
    // The next test has a path and shows the key.
    const DeleteResult result{
        {"a", "b"},
        {DeleteFailure{"c",
                       app_error_message(ErrorCode::NotInIndex, "capture c is not in the index")}}};
    EXPECT_EQ(serialize_delete_result(result),
              R"({"deleted":["a","b"],"failed":[{"id":"c","error":)"
              R"({"code":"not-in-index","detail":"capture c is not in the index"}}]})");
}

// A bulk deletion's answer is written whole even when a failure's text is not UTF-8 (a
// server's or a file system's words): the page gets the answer, not a failed task.
TEST(CatalogFileForm, ABulkDeleteAnswerWithAnErrorTextThatIsNotUtf8) {
    // The bytes FF, FE and FD never occur in UTF-8. Each one is replaced by U+FFFD, the bytes EF
    // BF BD, so the two in the detail text give two replacement characters.
    const DeleteResult result{
        {"a"},
        {DeleteFailure{"b", AppError{ErrorCode::Unknown, "/tmp/\xff.png", "refused: \xfe\xfd"}}}};
    const std::string answer = serialize_delete_result(result);
    EXPECT_EQ(answer,
              "{\"deleted\":[\"a\"],\"failed\":[{\"id\":\"b\",\"error\":{\"code\":"
              "\"unknown\",\"path\":\"/tmp/\xEF\xBF\xBD.png\",\"detail\":"
              "\"refused: \xEF\xBF\xBD\xEF\xBF\xBD\"}}]}");
    // A second parser must accept the answer too; it throws on broken syntax and on invalid UTF-8.
    EXPECT_NO_THROW(static_cast<void>(nlohmann::json::parse(answer)));
}

TEST(CatalogFileForm, WritingNeverFailsOnBytesThatAreNotUtf8) {
    CaptureRecord record = video_record();
    // The length is given because the text ends in a NUL byte, which would otherwise cut it short:
    // 01, line feed, backslash, slash, 7F and 00 make 6. The control characters below 20 hex and
    // the backslash are escaped, while the slash and 7F are written as they are.
    record.title = std::string("\x01\n\\/\x7f\0", 6);
    EXPECT_NE(serialize_capture_record(record, JsonForm::Compact)
                  .find("\"title\":\"\\u0001\\n\\\\/\x7f\\u0000\""),
              std::string::npos);
    record.file_path = "/tmp/\xff.mp4";
    EXPECT_NE(serialize_capture_record(record, JsonForm::Compact).find("/tmp/\xEF\xBF\xBD.mp4"),
              std::string::npos);
}

TEST(CatalogReader, RoundTripsWhatItWrites) {
    const std::vector<CaptureRecord> records{image_record(), video_record()};
    const auto read = parse_catalog(serialize_catalog(records));
    ASSERT_TRUE(read) << read.error();
    // Whole records are compared, so a field lost in writing or in reading shows here if its
    // sample value differs from the default.
    EXPECT_EQ(*read, records);
}

// A catalog the size of years of use: every field, with and without its optionals, written
// and read back whole.
TEST(CatalogReader, RoundTripsTwoHundredThousandRecords) {
    std::vector<CaptureRecord> records;
    records.reserve(200'000);
    for (size_t i = 0; i < 200'000; ++i) {
        // The cycles of 5, 7 and 3 share no factor, so every mix of record form, favorite and
        // cleared optionals comes up within 105 records. The index in the id and the width makes
        // each record differ from the others, so a lost or swapped one is noticed.
        CaptureRecord record = i % 5 == 4 ? video_record() : image_record();
        record.id += "-" + std::to_string(i);
        record.width = static_cast<uint32_t>(i);
        record.favorite = i % 7 == 0;
        if (i % 3 == 0) {
            record.cloud.reset();
            record.title.reset();
        }
        records.push_back(std::move(record));
    }
    const std::string text = serialize_catalog(records);
    const auto read = parse_catalog(text);
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->size(), records.size());
    EXPECT_TRUE(*read == records);
}

// The catalog is read record by record; what it answers for a damaged file is what reading the
// whole document first and then its records gives, to the line and column: a syntax error
// anywhere comes before a record that cannot be read.
TEST(CatalogReader, AnswersADamagedFileAsAWholeDocumentReadWould) {
    // The reference answer: it parses the whole text into nodes, then checks that the root is an
    // array, then reads the records in order, and returns at the first error. The records
    // themselves are thrown away, since only the error or the count matters.
    const auto whole_document_read = [](std::string_view text) -> JsonResult<size_t> {
        auto document = parse_json_text(text);
        RETURN_IF_ERROR(document);
        if (document->kind != JsonNode::Kind::Array) {
            return unexpected(invalid_type(*document, "a sequence"));
        }
        for (const JsonNode& item : document->items) {
            RETURN_IF_ERROR(deserialize_capture_record(item));
        }
        return document->items.size();
    };
    const std::string good = serialize_catalog({image_record(), video_record()});
    const std::string body = good.substr(1, good.size() - 2);  // the records without brackets
    // Correct JSON that lacks required fields, so it fails only when it is read as a record and
    // never as syntax.
    const std::string bad_record = R"({"id":"x","width":1})";
    // In the second to the sixth text a bad record is followed by damage to the text itself: a
    // stray comma, a missing bracket, trailing text, invalid UTF-8, and a record cut after its
    // first 9 characters, {"id":"x". There the later damage must be reported and not the record.
    // The others cover a bad record alone, an array in place of a record, other roots, empty input
    // and 201 open brackets with one closed.
    const std::string cases[] = {
        "[" + body + ",\n" + bad_record + "]",
        "[" + bad_record + "," + body + "\n  ,]",
        "[" + bad_record + "," + body + "\n  ",
        "[" + bad_record + "," + body + "] [",
        "[" + bad_record + ",\n" + body + ",{\"id\":\"\xFF\"}]",
        "[" + body + ",\n" + bad_record + "," + bad_record.substr(0, 9) + "]",
        "[" + body + ",\n  [\"array\"],\n" + bad_record + "]",
        "{\"id\": [" + body + "]}",
        "  \n\"captures\"",
        "",
        "[" + std::string(200, '[') + "]",
    };
    for (const std::string& text : cases) {
        // Makes sure that the text is damaged in the eyes of the reference too, before the two
        // messages are compared in full.
        const auto expected = whole_document_read(text);
        ASSERT_FALSE(expected) << text;
        const auto read = parse_catalog(text);
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error(), expected.error()) << text;
    }
    // The undamaged text must still be read, or the failures above could come from the sample
    // itself.
    const auto read = parse_catalog(good);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->size(), 2u);
}

TEST(CatalogReader, DefaultsNullsAndUnknownKeys) {
    struct Case {
        std::string_view name;
        std::string_view fields;  // added to the required ones
        std::string_view rewritten;
    };
    // The fields of a case are put straight after this text, so they must be empty or begin with a
    // comma.
    constexpr std::string_view kRequired =
        R"("id":"x","filePath":"/f","width":1,"height":2,"createdAt":"t","source":"screen")";
    // In the third case a video without a duration is accepted, and its duration key is left out
    // when it is written again.
    const Case cases[] = {
        {"kind and favorite default", "",
         R"({"id":"x","kind":"image","filePath":"/f","thumbnailPath":null,"width":1,"height":2,)"
         R"("createdAt":"t","source":"screen","title":null,"favorite":false,"cloud":null})"},
        {"null optionals read as absent",
         R"(,"durationSeconds":null,"thumbnailPath":null,"title":null,"cloud":null)",
         R"({"id":"x","kind":"image","filePath":"/f","thumbnailPath":null,"width":1,"height":2,)"
         R"("createdAt":"t","source":"screen","title":null,"favorite":false,"cloud":null})"},
        {"unknown keys are dropped", R"(,"extra":{"deep":[1,2]},"kind":"video")",
         R"({"id":"x","kind":"video","filePath":"/f","thumbnailPath":null,"width":1,"height":2,)"
         R"("createdAt":"t","source":"screen","title":null,"favorite":false,"cloud":null})"},
        {"cloud without its optionals", R"(,"cloud":{"shareUrl":"s","id":"c"})",
         R"({"id":"x","kind":"image","filePath":"/f","thumbnailPath":null,"width":1,"height":2,)"
         R"("createdAt":"t","source":"screen","title":null,"favorite":false,)"
         R"("cloud":{"id":"c","shareUrl":"s","expiresAt":null,"thumbUrl":null}})"},
    };
    for (const Case& c : cases) {
        const std::string text = "{" + std::string(kRequired) + std::string(c.fields) + "}";
        // The explicit string_view picks the form that parses text; the function also takes a node
        // that is already parsed.
        const auto record = deserialize_capture_record(std::string_view(text));
        ASSERT_TRUE(record) << c.name << ": " << record.error();
        if (!c.rewritten.empty()) {
            EXPECT_EQ(serialize_capture_record(*record, JsonForm::Compact), c.rewritten) << c.name;
        }
    }
    // The largest values that fit: 2^32 - 1 for the width and 2^64 - 1 for the duration. A double
    // cannot hold the second exactly, so it must be read as an integer. A height of 0 and empty
    // strings are accepted as well.
    const auto big = deserialize_capture_record(std::string_view(
        R"({"id":"x","filePath":"","width":4294967295,"height":0,"createdAt":"","source":"window",)"
        R"("durationSeconds":18446744073709551615})"));
    ASSERT_TRUE(big) << big.error();
    EXPECT_EQ(big->width, 4294967295u);
    EXPECT_EQ(big->duration_seconds, 18446744073709551615u);
}

TEST(CatalogReader, RefusesTheWholeFileForOneBadRecord) {
    const std::string good =
        R"({"id":"ok","filePath":"/f","width":1,"height":2,"createdAt":"t","source":"screen"})";
    struct Case {
        std::string text;
        std::string_view message;  // a part of the reader's text
    };
    // Wraps the fields into a catalog of a single record.
    const auto record = [](std::string_view fields) { return "[{" + std::string(fields) + "}]"; };
    // Each text has one fault. A width of 4294967296 is one more than the largest accepted. Null
    // is refused for the id and for favorite, although favorite may be missing. The cases built
    // with good show that a readable first record does not save the rest, and that a byte order
    // mark before the array is refused at column 1.
    const Case cases[] = {
        {record(R"("id":"x","filePath":"/f","width":1,"height":2,"createdAt":"t")"),
         "missing field `source`"},
        {record(R"("filePath":"/f","width":1,"height":2,"createdAt":"t","source":"screen")"),
         "missing field `id`"},
        {record(R"("id":"x","width":1,"height":2,"createdAt":"t","source":"screen")"),
         "missing field `filePath`"},
        {record(R"("id":"x","filePath":"/f","height":2,"createdAt":"t","source":"screen")"),
         "missing field `width`"},
        {record(R"("id":"x","filePath":"/f","width":1,"createdAt":"t","source":"screen")"),
         "missing field `height`"},
        {record(R"("id":"x","filePath":"/f","width":1,"height":2,"source":"screen")"),
         "missing field `createdAt`"},
        {record(
             R"("id":"x","kind":"Image","filePath":"/f","width":1,"height":2,"createdAt":"t","source":"screen")"),
         "unknown variant `Image`"},
        {record(R"("id":"x","filePath":"/f","width":1,"height":2,"createdAt":"t","source":"tab")"),
         "unknown variant `tab`"},
        {record(
             R"("id":"x","id":"y","filePath":"/f","width":1,"height":2,"createdAt":"t","source":"screen")"),
         "duplicate field `id`"},
        {record(
             R"("id":"x","filePath":"/f","width":4294967296,"height":2,"createdAt":"t","source":"screen")"),
         "expected u32"},
        {record(
             R"("id":"x","filePath":"/f","width":-1,"height":2,"createdAt":"t","source":"screen")"),
         "expected u32"},
        {record(
             R"("id":"x","filePath":"/f","width":1.5,"height":2,"createdAt":"t","source":"screen")"),
         "expected u32"},
        {record(
             R"("id":"x","filePath":"/f","width":1,"height":2,"createdAt":"t","source":"screen","durationSeconds":-3)"),
         "expected u64"},
        {record(
             R"("id":null,"filePath":"/f","width":1,"height":2,"createdAt":"t","source":"screen")"),
         "invalid type: null"},
        {record(
             R"("id":"x","filePath":"/f","width":1,"height":2,"createdAt":"t","source":"screen","favorite":null)"),
         "invalid type: null"},
        {record(
             R"("id":"x","filePath":"/f","width":1,"height":2,"createdAt":"t","source":"screen","cloud":{"id":"c"})"),
         "missing field `shareUrl`"},
        {record(
             R"("id":"x","filePath":"/f","width":1,"height":2,"createdAt":"t","source":"screen","cloud":{"id":"c","shareUrl":"s","id":"d"})"),
         "duplicate field `id`"},
        {record(
             R"("id":"x","filePath":"/f","width":1,"height":2,"createdAt":"t","source":"screen","cloud":"c")"),
         "expected struct CloudCopy"},
        {"[" + good + ",5]", "expected struct CaptureRecord"},
        {"[" + good + ",[\"x\"]]", "expected struct CaptureRecord"},
        {"{}", "expected a sequence"},
        {"\xEF\xBB\xBF[" + good + "]", "expected value at line 1 column 1"},
        {"[" + good + "] x", "trailing characters"},
        {"\x22\xFF\x22", "invalid UTF-8 in a string"},
        {record("\"id\":\"x\",\"filePath\":\"/tmp/\xFF.png\",\"width\":1,\"height\":2,"
                "\"createdAt\":\"t\",\"source\":\"screen\""),
         "invalid UTF-8 in a string"},
    };
    for (const Case& c : cases) {
        const auto read = parse_catalog(c.text);
        ASSERT_FALSE(read) << c.text;
        // Only a part of the message is compared, but each must also tell its position in the
        // text.
        EXPECT_NE(read.error().find(c.message), std::string::npos)
            << c.text << "\n  gave: " << read.error();
        EXPECT_NE(read.error().find(" at line "), std::string::npos) << read.error();
    }
}

}  // namespace
}  // namespace kestrova
