/*
 * Turns catalog records, cloud copies and command answers into JSON text, and reads records and
 * cloud copies back. One field table per record type serves both directions, so a key and its
 * codec are named in one place. Writers send fields through a JsonWriter into a string or, for the
 * catalog file, into a buffer passed on after each record. Readers go from text to a node and from
 * there through the same table, and the catalog reader gives either all records or one error.
 */
#include "catalog/records.h"

#include "system/field_table.h"
#include "system/json_elements.h"
#include "system/private_files.h"

namespace kestrova {
namespace {

using Json = nlohmann::ordered_json;

// Both lists are indexed by the enum's value, so their order must stay that of the enumerators in
// the header: CaptureKind::Video is 1 and gives "video". A new enumerator needs its name at the
// same position, or the lookup runs past the end.
constexpr std::string_view kKindNames[] = {"image", "video"};
constexpr std::string_view kSourceNames[] = {"region", "screen", "window"};

const auto& cloud_copy_fields() {
    // Built on the first call, so the record table below can nest it without depending on the
    // order in which globals are initialised.
    static const auto table = field_table<CloudCopy>(
        RecordForm{"struct CloudCopy"}, required("id", &CloudCopy::id, kText),
        required("shareUrl", &CloudCopy::share_url, kText),
        defaulted("expiresAt", &CloudCopy::expires_at, nullable(kText)),
        defaulted("thumbUrl", &CloudCopy::thumb_url, nullable(kText)));
    return table;
}

// Null is a value only for the optional keys; absent `kind` and `favorite` take a fresh
// record's value.
const auto& capture_record_fields() {
    // A member added to CaptureRecord needs an entry here too; without one it is neither written
    // nor read, and its value is lost at the next save of the catalog.
    static const auto table = field_table<CaptureRecord>(
        RecordForm{"struct CaptureRecord"}, required("id", &CaptureRecord::id, kText),
        defaulted("kind", &CaptureRecord::kind,
                  EnumCodec<CaptureKind>{"CaptureKind", kKindNames, false}),
        left_out_when_none("durationSeconds", &CaptureRecord::duration_seconds, nullable(kU64)),
        required("filePath", &CaptureRecord::file_path, kText),
        defaulted("thumbnailPath", &CaptureRecord::thumbnail_path, nullable(kText)),
        required("width", &CaptureRecord::width, kU32),
        required("height", &CaptureRecord::height, kU32),
        required("createdAt", &CaptureRecord::created_at, kText),
        required("source", &CaptureRecord::source,
                 EnumCodec<CaptureSource>{"CaptureSource", kSourceNames, false}),
        defaulted("title", &CaptureRecord::title, nullable(kText)),
        defaulted("favorite", &CaptureRecord::favorite, kBoolean),
        defaulted("cloud", &CaptureRecord::cloud, nullable(nested(cloud_copy_fields()))));
    return table;
}

// `after_each` runs after each record's text.
template <typename AfterEach>
void write_records(JsonWriter& out, const std::vector<CaptureRecord>& records,
                   AfterEach after_each) {
    out.begin('[');
    for (const CaptureRecord& record : records) {
        out.element();
        write_fields(out, capture_record_fields(), record);
        // The text ends at a whole record here, before the next element or the closing bracket.
        // With no records this never runs.
        after_each();
    }
    out.end(']');
}

void write_records(JsonWriter& out, const std::vector<CaptureRecord>& records) {
    write_records(out, records, [] {});
}

}  // namespace

// The value must be one of the enumerators, as the index is not checked.
std::string_view capture_kind_name(CaptureKind kind) {
    return kKindNames[static_cast<size_t>(kind)];
}

std::string_view capture_source_name(CaptureSource source) {
    return kSourceNames[static_cast<size_t>(source)];
}

std::string serialize_capture_record(const CaptureRecord& record, JsonForm form) {
    return fields_text(capture_record_fields(), record, form);
}

std::string serialize_cloud_copy(const CloudCopy& copy, JsonForm form) {
    return fields_text(cloud_copy_fields(), copy, form);
}

// `total` is written as given and not counted from the items: two items of forty give
// {"items":[…,…],"total":40}.
std::string serialize_capture_page(const CapturePage& page) {
    std::string text;
    JsonWriter out(text, JsonForm::Compact);
    out.begin('{');
    out.key("items");
    write_records(out, page.items);
    out.key("total");
    out.number(page.total);
    out.end('}');
    return text;
}

// Both arrays are written even when empty. One success and one failure give
// {"deleted":["a"],"failed":[{"id":"b","error":…}]}.
std::string serialize_delete_result(const DeleteResult& result) {
    std::string text;
    JsonWriter out(text, JsonForm::Compact);
    out.begin('{');
    out.key("deleted");
    out.begin('[');
    for (const std::string& id : result.deleted) {
        out.element();
        out.text(id);
    }
    out.end(']');
    out.key("failed");
    out.begin('[');
    for (const DeleteFailure& failure : result.failed) {
        out.element();
        out.begin('{');
        out.key("id");
        out.text(failure.id);
        out.key("error");
        // The error is already serialised, so it goes in raw; written as text it would become a
        // quoted string.
        out.raw(serialize_app_error_text(failure.error));
        out.end('}');
    }
    out.end(']');
    out.end('}');
    return text;
}

std::string json_text(const CaptureRecord& record) {
    return serialize_capture_record(record, JsonForm::Compact);
}

std::string json_text(const DeleteResult& result) {
    return serialize_delete_result(result);
}

JsonResult<CloudCopy> deserialize_cloud_copy(const JsonNode& node) {
    return read_fields(cloud_copy_fields(), node);
}

JsonResult<CaptureRecord> deserialize_capture_record(const JsonNode& node) {
    return read_fields(capture_record_fields(), node);
}

JsonResult<CaptureRecord> deserialize_capture_record(std::string_view json_text) {
    // A syntax error passes through unchanged, and the fields are read only from text that parsed.
    return parse_json_text(json_text).and_then(
        [](const JsonNode& node) { return read_fields(capture_record_fields(), node); });
}

JsonResult<CloudCopy> deserialize_cloud_copy(std::string_view json_text) {
    return parse_json_text(json_text).and_then(
        [](const JsonNode& node) { return read_fields(cloud_copy_fields(), node); });
}

// If the second of three records lacks "width", the answer is that record's error; if the text
// also breaks off in the third, the answer is the syntax error.
JsonResult<std::vector<CaptureRecord>> parse_catalog(std::string_view json_text) {
    // Record by record, so that only one record's tree exists at a time. After a record that
    // cannot be read the rest is still parsed: a syntax error anywhere is the answer before it,
    // as when the whole document was parsed first.
    std::vector<CaptureRecord> records;
    // Holds the first failure only, as later records are no longer converted once it is set.
    std::optional<JsonError> unreadable_record;
    auto document = parse_json_array_elements(json_text, [&](const JsonNode& item) {
        if (unreadable_record) {
            return;
        }
        auto record = read_fields(capture_record_fields(), item);
        if (!record) {
            unreadable_record = std::move(record.error());
            // The records read so far can no longer be returned, so their memory is given up
            // before the rest is parsed.
            records = {};
            return;
        }
        records.push_back(std::move(*record));
    });
    // Must come before the check of `unreadable_record`, which gives syntax errors their
    // precedence.
    RETURN_IF_ERROR(document);
    // A value here is the node of a document that is valid JSON but no array, such as an object.
    if (*document) {
        return unexpected(invalid_type(**document, "a sequence"));
    }
    if (unreadable_record) {
        return unexpected(std::move(*unreadable_record));
    }
    return records;
}

std::string serialize_catalog(const std::vector<CaptureRecord>& records) {
    std::string text;
    JsonWriter out(text, JsonForm::Pretty);
    write_records(out, records);
    return text;
}

// The writer appends to the file's own buffer, which is passed on after each record, so the whole
// catalog's text need not be held at once. The closing bracket comes after the last pass_on and is
// still in the buffer on return, as is all of "[]" for an empty list; finishing the file has to
// take it along.
void write_catalog(FileOutput& file, const std::vector<CaptureRecord>& records) {
    JsonWriter out(file.text(), JsonForm::Pretty);
    write_records(out, records, [&file] { file.pass_on(); });
}

}  // namespace kestrova
