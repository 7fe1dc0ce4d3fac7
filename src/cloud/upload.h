#pragma once
// Putting captures on the cloud service and taking them off: an image in one multipart
// request; a recording in three steps (start, the file streamed to the storage address the
// service gives, completion with the thumbnail when there is one); deleting an upload by id.
// Each upload step that fails with "network" or "server-unavailable" is tried up to three
// times, waiting 2 s and then 6 s on the calling thread.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/upload_records.h"
#include "errors/app_error.h"
#include "system/result.h"
#include "system/unique_fd.h"

namespace kestrova {

struct App;

inline constexpr std::array<std::chrono::seconds, 2> upload_retry_delays{std::chrono::seconds(2),
                                                                         std::chrono::seconds(6)};

// A file opened once for its upload: every later read is of the file opened, whatever its
// path names by then.
struct UploadFile {
    std::filesystem::path path;  // for errors
    UniqueFd fd;
    uint64_t size = 0;  // when opened
};

// Opens `path` itself (a symbolic link there is not followed) without waiting on a FIFO or a
// device, and keeps it only when it is a regular file. Errors: "unknown" with the path, "not
// uploaded: it is a symbolic link" or "not uploaded: it is not a regular file"; "file-missing"
// with the path and the system's text when it cannot be opened.
Result<UploadFile, AppError> open_upload_file(const std::filesystem::path& path);

// The open file's bytes from its start. Errors: "file-missing" with the path and the system's
// text, also when it holds more than `limit` bytes.
Result<std::string, AppError> read_upload_file(const UploadFile& file, uint64_t limit);

Result<UploadedCapture, AppError> upload_image(App& app, std::string_view capture_id,
                                               const std::string& png,
                                               const std::optional<std::string>& title);

// Sends the open file: each transfer attempt reads it from its start, its size as opened.
Result<UploadedCapture, AppError> upload_video(App& app, std::string_view capture_id,
                                               const UploadFile& file, uint32_t width,
                                               uint32_t height, uint64_t duration_seconds,
                                               const std::optional<std::string>& thumbnail);

// The same for the file open_upload_file opens at `path`.
Result<UploadedCapture, AppError> upload_video(App& app, std::string_view capture_id,
                                               const std::filesystem::path& path, uint32_t width,
                                               uint32_t height, uint64_t duration_seconds,
                                               const std::optional<std::string>& thumbnail);

Result<UploadedCapture, AppError> complete_video_upload(App& app, std::string_view capture_id,
                                                        const std::optional<std::string>& thumbnail,
                                                        std::string_view video_id);

// One attempt; a 2xx or 404 answer counts as deleted, whatever its body's size.
Result<void, AppError> delete_cloud_upload(App& app, std::string_view upload_id);

}  // namespace kestrova
