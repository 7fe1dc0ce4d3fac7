#include "catalog/records.h"

namespace kestrova {
namespace {

using Json = nlohmann::ordered_json;

void write_cloud_copy(JsonWriter& out, const CloudCopy& copy) {
    out.begin('{');
    out.key("id");
    out.text(copy.id);
    out.key("shareUrl");
    out.text(copy.share_url);
    out.key("expiresAt");
    out.optional_text(copy.expires_at);
    out.key("thumbUrl");
    out.optional_text(copy.thumb_url);
    out.end('}');
}

void write_record(JsonWriter& out, const CaptureRecord& record) {
    out.begin('{');
    out.key("id");
    out.text(record.id);
    out.key("kind");
    out.text(capture_kind_name(record.kind));
    if (record.duration_seconds) {
        out.key("durationSeconds");
        out.number(*record.duration_seconds);
    }
    out.key("filePath");
    out.text(record.file_path);
    out.key("thumbnailPath");
    out.optional_text(record.thumbnail_path);
    out.key("width");
    out.number(record.width);
    out.key("height");
    out.number(record.height);
    out.key("createdAt");
    out.text(record.created_at);
    out.key("source");
    out.text(capture_source_name(record.source));
    out.key("title");
    out.optional_text(record.title);
    out.key("favorite");
    out.boolean(record.favorite);
    out.key("cloud");
    if (record.cloud) {
        write_cloud_copy(out, *record.cloud);
    } else {
        out.null();
    }
    out.end('}');
}

void write_records(JsonWriter& out, const std::vector<CaptureRecord>& records) {
    out.begin('[');
    for (const CaptureRecord& record : records) {
        out.element();
        write_record(out, record);
    }
    out.end(']');
}

constexpr std::string_view kKindNames[] = {"image", "video"};
constexpr std::string_view kSourceNames[] = {"region", "screen", "window"};

constexpr std::string_view kCloudFields[] = {"id", "shareUrl", "expiresAt", "thumbUrl"};
constexpr RecordShape kCloudShape{"struct CloudCopy", kCloudFields, std::nullopt};

enum RecordField : size_t {
    kId,
    kKind,
    kDurationSeconds,
    kFilePath,
    kThumbnailPath,
    kWidth,
    kHeight,
    kCreatedAt,
    kSource,
    kTitle,
    kFavorite,
    kCloud,
};
constexpr std::string_view kRecordFields[] = {
    "id",     "kind",      "durationSeconds", "filePath", "thumbnailPath", "width",
    "height", "createdAt", "source",          "title",    "favorite",      "cloud"};
constexpr RecordShape kRecordShape{"struct CaptureRecord", kRecordFields, std::nullopt};

// A key with a default: absent gives the default, anything else (null included) must read.
template <typename T, typename Read>
bool read_defaulted(const JsonNode* node, Read read, T& out, JsonError& error) {
    if (!node) {
        return true;
    }
    auto value = read(*node);
    if (!value) {
        error = std::move(value).error();
        return false;
    }
    out = std::move(*value);
    return true;
}

// Reads a required field into `out`; false (with `error` set) when it is missing or wrong.
template <typename T, typename Read>
bool read_required(const RecordFields& fields, const RecordShape& shape, size_t index, Read read,
                   T& out, JsonError& error) {
    if (!fields[index]) {
        error = fields.missing(shape.fields[index]);
        return false;
    }
    return read_defaulted(fields[index], read, out, error);
}

template <typename T, typename Read>
bool read_optional_into(const JsonNode* node, Read read, std::optional<T>& out, JsonError& error) {
    auto value = read_optional(node, read);
    if (!value) {
        error = std::move(value).error();
        return false;
    }
    out = std::move(*value);
    return true;
}

JsonResult<CaptureKind> read_kind(const JsonNode& node) {
    auto index = read_enum(node, "CaptureKind", kKindNames, false);
    if (!index) {
        return unexpected(std::move(index).error());
    }
    return static_cast<CaptureKind>(*index);
}

JsonResult<CaptureSource> read_source(const JsonNode& node) {
    auto index = read_enum(node, "CaptureSource", kSourceNames, false);
    if (!index) {
        return unexpected(std::move(index).error());
    }
    return static_cast<CaptureSource>(*index);
}

template <typename T, typename Deserialize>
JsonResult<T> deserialize_text(std::string_view json_text, Deserialize deserialize) {
    auto node = parse_json_text(json_text);
    if (!node) {
        return unexpected(std::move(node).error());
    }
    return deserialize(*node);
}

}  // namespace

std::string_view capture_kind_name(CaptureKind kind) {
    return kind == CaptureKind::Video ? "video" : "image";
}

std::string_view capture_source_name(CaptureSource source) {
    switch (source) {
        case CaptureSource::Region:
            return "region";
        case CaptureSource::Screen:
            return "screen";
        case CaptureSource::Window:
            return "window";
    }
    return "screen";
}

std::string serialize_capture_record(const CaptureRecord& record, JsonForm form) {
    std::string text;
    JsonWriter out(text, form);
    write_record(out, record);
    return text;
}

std::string serialize_cloud_copy(const CloudCopy& copy, JsonForm form) {
    std::string text;
    JsonWriter out(text, form);
    write_cloud_copy(out, copy);
    return text;
}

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
        out.raw(serialize_app_error_text(failure.error));
        out.end('}');
    }
    out.end(']');
    out.end('}');
    return text;
}

Json capture_record_json(const CaptureRecord& record) {
    return Json::parse(serialize_capture_record(record, JsonForm::Compact));
}

Json capture_page_json(const CapturePage& page) {
    return Json::parse(serialize_capture_page(page));
}

JsonResult<CloudCopy> deserialize_cloud_copy(const JsonNode& node) {
    auto fields = read_record(node, kCloudShape);
    if (!fields) {
        return unexpected(std::move(fields).error());
    }
    CloudCopy copy;
    JsonError error;
    if (!read_required(*fields, kCloudShape, 0, read_string, copy.id, error) ||
        !read_required(*fields, kCloudShape, 1, read_string, copy.share_url, error) ||
        !read_optional_into((*fields)[2], read_string, copy.expires_at, error) ||
        !read_optional_into((*fields)[3], read_string, copy.thumb_url, error)) {
        return unexpected(std::move(error));
    }
    return copy;
}

JsonResult<CaptureRecord> deserialize_capture_record(const JsonNode& node) {
    auto read = read_record(node, kRecordShape);
    if (!read) {
        return unexpected(std::move(read).error());
    }
    const RecordFields& fields = *read;
    CaptureRecord record;
    JsonError error;
    const bool ok =
        read_required(fields, kRecordShape, kId, read_string, record.id, error) &&
        read_defaulted(fields[kKind], read_kind, record.kind, error) &&
        read_optional_into(fields[kDurationSeconds], read_u64, record.duration_seconds, error) &&
        read_required(fields, kRecordShape, kFilePath, read_string, record.file_path, error) &&
        read_optional_into(fields[kThumbnailPath], read_string, record.thumbnail_path, error) &&
        read_required(fields, kRecordShape, kWidth, read_u32, record.width, error) &&
        read_required(fields, kRecordShape, kHeight, read_u32, record.height, error) &&
        read_required(fields, kRecordShape, kCreatedAt, read_string, record.created_at, error) &&
        read_required(fields, kRecordShape, kSource, read_source, record.source, error) &&
        read_optional_into(fields[kTitle], read_string, record.title, error) &&
        read_defaulted(fields[kFavorite], read_bool, record.favorite, error) &&
        read_optional_into(
            fields[kCloud], [](const JsonNode& cloud) { return deserialize_cloud_copy(cloud); },
            record.cloud, error);
    if (!ok) {
        return unexpected(std::move(error));
    }
    return record;
}

JsonResult<CaptureRecord> deserialize_capture_record(std::string_view json_text) {
    return deserialize_text<CaptureRecord>(
        json_text, [](const JsonNode& node) { return deserialize_capture_record(node); });
}

JsonResult<CloudCopy> deserialize_cloud_copy(std::string_view json_text) {
    return deserialize_text<CloudCopy>(
        json_text, [](const JsonNode& node) { return deserialize_cloud_copy(node); });
}

JsonResult<std::vector<CaptureRecord>> parse_catalog(std::string_view json_text) {
    auto document = parse_json_text(json_text);
    if (!document) {
        return unexpected(std::move(document).error());
    }
    if (document->kind != JsonNode::Kind::Array) {
        return unexpected(invalid_type(*document, "a sequence"));
    }
    std::vector<CaptureRecord> records;
    records.reserve(document->items.size());
    for (const JsonNode& item : document->items) {
        auto record = deserialize_capture_record(item);
        if (!record) {
            return unexpected(std::move(record).error());
        }
        records.push_back(std::move(*record));
    }
    return records;
}

std::string serialize_catalog(const std::vector<CaptureRecord>& records) {
    std::string text;
    text.reserve(records.size() * 512);
    JsonWriter out(text, JsonForm::Pretty);
    write_records(out, records);
    return text;
}

}  // namespace kestrova
