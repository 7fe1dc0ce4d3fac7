#pragma once
// The catalog's record types and their JSON forms: the pretty form of "captures.json" and the
// compact form of command answers, with the strict reader of the file's records.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "errors/app_error.h"
#include "system/json_writer.h"
#include "system/result.h"
#include "system/strict_json.h"

namespace kestrova {

class FileOutput;  // system/private_files.h

enum class CaptureKind { Image, Video };
enum class CaptureSource { Region, Screen, Window };

std::string_view capture_kind_name(CaptureKind kind);
std::string_view capture_source_name(CaptureSource source);

struct CloudCopy {
    std::string id;
    std::string share_url;
    std::optional<std::string> expires_at;
    std::optional<std::string> thumb_url;

    bool operator==(const CloudCopy&) const = default;
};

struct CaptureRecord {
    std::string id;
    CaptureKind kind = CaptureKind::Image;
    std::optional<uint64_t> duration_seconds;
    std::string file_path;  // empty: only the cloud copy is left
    std::optional<std::string> thumbnail_path;
    uint32_t width = 0;
    uint32_t height = 0;
    std::string created_at;  // kept as text, compared as text, never parsed here
    CaptureSource source = CaptureSource::Screen;
    std::optional<std::string> title;
    bool favorite = false;
    std::optional<CloudCopy> cloud;

    bool operator==(const CaptureRecord&) const = default;
};

struct CapturePage {
    std::vector<CaptureRecord> items;
    uint64_t total = 0;
};

struct DeleteFailure {
    std::string id;
    AppError error;
};

struct DeleteResult {
    std::vector<std::string> deleted;
    std::vector<DeleteFailure> failed;
};

// The JSON texts, keys in their fixed order; absent optionals are null except
// `durationSeconds`, whose key is left out. Texts that are not valid UTF-8 are written with
// U+FFFD in place of the bad bytes, so writing never fails.
std::string serialize_capture_record(const CaptureRecord& record, JsonForm form);
std::string serialize_cloud_copy(const CloudCopy& copy, JsonForm form);
std::string serialize_capture_page(const CapturePage& page);
std::string serialize_delete_result(const DeleteResult& result);

// A record and a deletion's outcome as command answers: their compact text.
std::string json_text(const CaptureRecord& record);
std::string json_text(const DeleteResult& result);

// The whole content of "captures.json": "[]" when empty, no final newline.
std::string serialize_catalog(const std::vector<CaptureRecord>& records);
// The same text made into a file as it is written, a piece at a time.
void write_catalog(FileOutput& file, const std::vector<CaptureRecord>& records);

// The strict reader: keys matched exactly, unknown keys skipped, a key twice refused, null only
// for the optional keys, exact integer ranges. Errors are the reader's texts, which name the key
// or value and the position.
JsonResult<CaptureRecord> deserialize_capture_record(const JsonNode& node);
JsonResult<CloudCopy> deserialize_cloud_copy(const JsonNode& node);
JsonResult<CaptureRecord> deserialize_capture_record(std::string_view json_text);
JsonResult<CloudCopy> deserialize_cloud_copy(std::string_view json_text);

// The content of "captures.json": one array of records, read whole or not at all.
JsonResult<std::vector<CaptureRecord>> parse_catalog(std::string_view json_text);

}  // namespace kestrova
