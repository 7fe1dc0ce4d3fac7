#include "cloud/upload_records.h"

#include <array>

#include "cloud/record_fields.h"
#include "system/utf8.h"

namespace kestrova {
namespace {

constexpr std::array<std::string_view, 5> kUploadedFields{"id", "shareUrl", "directUrl",
                                                          "expiresAt", "thumbUrl"};
constexpr std::array<std::string_view, 4> kVideoStartFields{"id", "upload", "uploadUrl",
                                                            "uploadHeaders"};
constexpr std::array<std::string_view, 1> kVideoDoneFields{"upload"};

JsonResult<JsonNode> parse_body(std::string_view body) {
    if (!is_valid_utf8(body)) {
        return unexpected(std::string("the answer is not UTF-8"));
    }
    return parse_json_text(body);
}

JsonResult<std::vector<std::pair<std::string, std::string>>> read_header_map(const JsonNode& node) {
    if (node.kind != JsonNode::Kind::Object) {
        return unexpected(invalid_type(node, "a map"));
    }
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& member : node.members) {
        auto text = read_string(member.value);
        if (!text) {
            return unexpected(std::move(text).error());
        }
        // A name given twice keeps its later value, as a map would.
        std::erase_if(headers, [&](const auto& header) { return header.first == member.key; });
        headers.emplace_back(member.key, std::move(*text));
    }
    return headers;
}

}  // namespace

JsonResult<UploadedCapture> read_uploaded_capture(const JsonNode& node) {
    auto fields = read_record(node, RecordShape{"struct UploadedCapture", kUploadedFields, 2});
    if (!fields) {
        return unexpected(std::move(fields).error());
    }
    UploadedCapture upload;
    auto id = required_text(*fields, 0, "id");
    if (!id) {
        return unexpected(std::move(id).error());
    }
    upload.id = std::move(*id);
    auto share = required_text(*fields, 1, "shareUrl");
    if (!share) {
        return unexpected(std::move(share).error());
    }
    upload.share_url = std::move(*share);
    std::optional<std::string>* optional_members[] = {&upload.direct_url, &upload.expires_at,
                                                      &upload.thumb_url};
    for (size_t i = 0; i < 3; ++i) {
        auto value = optional_text(*fields, 2 + i);
        if (!value) {
            return unexpected(std::move(value).error());
        }
        *optional_members[i] = std::move(*value);
    }
    return upload;
}

Result<UploadedCapture, std::string> read_uploaded_capture_answer(std::string_view body) {
    auto node = parse_body(body);
    if (!node) {
        return unexpected(std::move(node).error());
    }
    return read_uploaded_capture(*node);
}

Result<VideoStart, std::string> read_video_start_answer(std::string_view body) {
    auto node = parse_body(body);
    if (!node) {
        return unexpected(std::move(node).error());
    }
    auto fields = read_record(*node, RecordShape{"struct VideoStart", kVideoStartFields, 0});
    if (!fields) {
        return unexpected(std::move(fields).error());
    }
    VideoStart start;
    auto id = optional_text(*fields, 0);
    if (!id) {
        return unexpected(std::move(id).error());
    }
    start.id = std::move(*id);
    auto upload = read_optional((*fields)[1], read_uploaded_capture);
    if (!upload) {
        return unexpected(std::move(upload).error());
    }
    start.upload = std::move(*upload);
    auto url = optional_text(*fields, 2);
    if (!url) {
        return unexpected(std::move(url).error());
    }
    start.upload_url = std::move(*url);
    // Absent means none; null is refused like any other value that is not a map.
    if ((*fields)[3]) {
        auto headers = read_header_map(*(*fields)[3]);
        if (!headers) {
            return unexpected(std::move(headers).error());
        }
        start.upload_headers = std::move(*headers);
    }
    return start;
}

Result<UploadedCapture, std::string> read_video_done_answer(std::string_view body) {
    auto node = parse_body(body);
    if (!node) {
        return unexpected(std::move(node).error());
    }
    auto fields = read_record(*node, RecordShape{"struct VideoDone", kVideoDoneFields, 1});
    if (!fields) {
        return unexpected(std::move(fields).error());
    }
    if (!(*fields)[0]) {
        return unexpected(fields->missing("upload"));
    }
    return read_uploaded_capture(*(*fields)[0]);
}

}  // namespace kestrova
