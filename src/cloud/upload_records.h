#pragma once
// The service's answers to uploads: the uploaded capture, the start of a recording's upload
// and its completion. Each reader takes the whole body (one object, or the array form).

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "system/result.h"
#include "system/strict_json.h"

namespace kestrova {

struct UploadedCapture {
    std::string id;
    std::string share_url;
    std::optional<std::string> direct_url;
    std::optional<std::string> expires_at;
    std::optional<std::string> thumb_url;

    bool operator==(const UploadedCapture&) const = default;
};

struct VideoStart {
    std::optional<std::string> id;
    std::optional<UploadedCapture> upload;
    std::optional<std::string> upload_url;
    std::vector<std::pair<std::string, std::string>> upload_headers;  // in written order
};

JsonResult<UploadedCapture> read_uploaded_capture(const JsonNode& node);

Result<UploadedCapture, std::string> read_uploaded_capture_answer(std::string_view body);
Result<VideoStart, std::string> read_video_start_answer(std::string_view body);
// The completion answer's `upload`.
Result<UploadedCapture, std::string> read_video_done_answer(std::string_view body);

}  // namespace kestrova
