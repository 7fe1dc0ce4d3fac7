/*
 * Turns the service's answers into records. Each answer reader checks and parses the text in
 * parse_body, then lets a field table read the node; the first error ends the chain and is
 * returned as text. The tables for a video's start and completion nest the one for an uploaded
 * capture, so a change to that table reaches all of them.
 */
#include "cloud/upload_records.h"

#include "system/field_table.h"
#include "text/utf8.h"

namespace kestrova {
namespace {

JsonResult<JsonNode> parse_body(std::string_view body) {
    // Checked before parsing, so the parser is only given valid UTF-8.
    if (!is_valid_utf8(body)) {
        return unexpected(std::string("the answer is not UTF-8"));
    }
    return parse_json_text(body);
}

// A map of header names to texts, in written order.
struct HeaderMapCodec {
    JsonResult<std::vector<std::pair<std::string, std::string>>> read(const JsonNode& node) const {
        if (node.kind != JsonNode::Kind::Object) {
            return unexpected(invalid_type(node, "a map"));
        }
        std::vector<std::pair<std::string, std::string>> headers;
        // A single value that is not a text refuses the whole map.
        for (const auto& member : node.members) {
            auto text = read_string(member.value);
            RETURN_IF_ERROR(text);
            // A name given twice keeps its later value, as a map would.
            std::erase_if(headers, [&](const auto& header) { return header.first == member.key; });
            // The pair goes to the end, so members a:1, b:2, a:3 become b:2, a:3. Names are
            // compared exactly, so "A" and "a" both stay.
            headers.emplace_back(member.key, std::move(*text));
        }
        return headers;
    }
};

const auto& uploaded_capture_fields() {
    // Built at the first call and kept for the program's life, so the tables that nest it can be
    // built in any order.
    static const auto table = field_table<UploadedCapture>(
        RecordForm{"struct UploadedCapture", 2}, required("id", &UploadedCapture::id, kText),
        required("shareUrl", &UploadedCapture::share_url, kText),
        defaulted("directUrl", &UploadedCapture::direct_url, nullable(kText)),
        defaulted("expiresAt", &UploadedCapture::expires_at, nullable(kText)),
        defaulted("thumbUrl", &UploadedCapture::thumb_url, nullable(kText)));
    return table;
}

// An absent `uploadHeaders` means none; null is refused like any other value that is not a map.
const auto& video_start_fields() {
    // No field is required, as the answer may hold either a finished upload or an address to send
    // to. The caller has to check which it got.
    static const auto table = field_table<VideoStart>(
        RecordForm{"struct VideoStart", 0}, defaulted("id", &VideoStart::id, nullable(kText)),
        defaulted("upload", &VideoStart::upload, nullable(nested(uploaded_capture_fields()))),
        defaulted("uploadUrl", &VideoStart::upload_url, nullable(kText)),
        defaulted("uploadHeaders", &VideoStart::upload_headers, HeaderMapCodec{}));
    return table;
}

struct VideoDone {
    UploadedCapture upload;
};

const auto& video_done_fields() {
    static const auto table = field_table<VideoDone>(
        RecordForm{"struct VideoDone", 1},
        required("upload", &VideoDone::upload, nested(uploaded_capture_fields())));
    return table;
}

}  // namespace

JsonResult<UploadedCapture> read_uploaded_capture(const JsonNode& node) {
    return read_fields(uploaded_capture_fields(), node);
}

Result<UploadedCapture, std::string> read_uploaded_capture_answer(std::string_view body) {
    return parse_body(body).and_then(
        [](const JsonNode& node) { return read_fields(uploaded_capture_fields(), node); });
}

Result<VideoStart, std::string> read_video_start_answer(std::string_view body) {
    return parse_body(body).and_then(
        [](const JsonNode& node) { return read_fields(video_start_fields(), node); });
}

Result<UploadedCapture, std::string> read_video_done_answer(std::string_view body) {
    // The capture sits under "upload" in this answer; the wrapper is taken off at the end, so
    // callers get the same type as for an image.
    return parse_body(body)
        .and_then([](const JsonNode& node) { return read_fields(video_done_fields(), node); })
        .transform([](VideoDone done) { return std::move(done.upload); });
}

}  // namespace kestrova
