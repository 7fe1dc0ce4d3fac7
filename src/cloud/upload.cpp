/*
 * Sends captures to the cloud service over HTTP and deletes them there. An image goes out in one
 * form request; a recording is announced, streamed to the address in the answer and then
 * completed, each step needing the success of the one before. with_upload_retries wraps each step
 * separately, so a failed transfer is repeated without a new announcement. open_upload_file checks
 * a file once, and later steps use that descriptor and size, not the path. The waits between
 * attempts block the calling thread.
 */
#include "cloud/upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <curl/curl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <functional>
#include <memory>
#include <thread>

#include "cloud/api.h"
#include "cloud/progress_reader.h"
#include "handle/app.h"
#include "http/http_status.h"
#include "http/url_check.h"
#include "system/log.h"
#include "system/private_files.h"
#include "text/utf8.h"

namespace kestrova {
namespace {

bool retried(const AppError& error) {
    return error.code == ErrorCode::Network || error.code == ErrorCode::ServerUnavailable;
}

void sleep_between_attempts(App& app, std::chrono::seconds wait) {
    if (app.cloud.sleep) {
        app.cloud.sleep(wait);
    } else {
        std::this_thread::sleep_for(wait);
    }
}

// Runs `attempt` (numbered from 1) up to three times while it fails with a passing error,
// logging `retry_line(error, seconds)` before each wait.
template <typename T>
Result<T, AppError> with_upload_retries(
    App& app, const std::function<Result<T, AppError>(int)>& attempt,
    const std::function<std::string(const AppError&, long)>& retry_line) {
    // With two delays the third failure is the last: after attempt 1 the wait is delays[0], 2 s;
    // after attempt 2 it is delays[1], 6 s; at 3 the test 3 > 2 returns the error before the array
    // is indexed past its end. A longer array means more attempts, with no change here.
    for (int number = 1;; ++number) {
        auto outcome = attempt(number);
        if (outcome || !retried(outcome.error()) ||
            number > static_cast<int>(upload_retry_delays.size())) {
            return outcome;
        }
        const auto wait = upload_retry_delays[static_cast<size_t>(number - 1)];
        log_info(retry_line(outcome.error(), static_cast<long>(wait.count())));
        sleep_between_attempts(app, wait);
    }
}

std::function<std::string(const AppError&, long)> step_retry_line(std::string_view capture_id) {
    // The function keeps its own copy of the id, so it does not depend on the storage behind the
    // view.
    return [id = std::string(capture_id)](const AppError& error, long seconds) {
        return fmt::format("[cloud] {}: {}; retrying in {} s", id, app_error_text(error), seconds);
    };
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // The sizes come first because this std::equal takes its length from `a` and would read past a
    // shorter `b`. The unsigned parameters matter too: std::tolower is undefined for most negative
    // values, which a plain char can hold.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// Makes one PUT of the whole file. Its failures are all Network or ServerUnavailable, so
// with_upload_retries repeats any of them, even a refusal such as 403. The upload URL is used
// unchecked here: upload_video has to see first that it is present and allowed.
Result<void, AppError> transfer_attempt(App& app, std::string_view capture_id,
                                        const UploadFile& file, const VideoStart& start) {
    const uint64_t total = file.size;
    // A new reader starts at offset 0, so after a failed attempt the progress told to the page can
    // fall back.
    ProgressReader reader(app, std::string(capture_id), file.fd.get(), total);
    HttpClientSettings settings;
    settings.connect_timeout = app.cloud.timeouts.storage_connect;
    settings.inactivity_timeout = app.cloud.timeouts.storage_inactivity;
    settings.ca_file = app.cloud.ca_file;
    settings.keep_answer = false;  // only the status is looked at
    auto client = HttpClient::open(std::move(settings));
    if (!client) {
        return unexpected(app_error_from(ErrorCode::Network, client.error()));
    }
    HttpRequest request{"PUT", *start.upload_url, {{"Content-Type", "video/mp4"}}, {}};
    for (const auto& [name, value] : start.upload_headers) {
        // The storage address's own host, the file's type and the body's framing are ours to
        // send (a second length or an encoding would make the request mean something else);
        // a header that could not be sent as one line is left out.
        if (equals_ignoring_ascii_case(name, "host") ||
            equals_ignoring_ascii_case(name, "content-type") ||
            equals_ignoring_ascii_case(name, "content-length") ||
            equals_ignoring_ascii_case(name, "transfer-encoding") || !header_name_allowed(name) ||
            !header_value_allowed(value)) {
            continue;
        }
        request.headers.push_back({name, value});
    }
    // The declared length and the reader's limit are the same `total`, so the body is never longer
    // than declared. The lambda refers to `reader`, which has to outlive the send.
    request.body = HttpStreamedBody{
        total, [&reader](char* buffer, size_t size) { return reader.read(buffer, size); }};
    auto sent = client->send(request);
    if (!sent) {
        return unexpected(app_error_from(ErrorCode::Network, sent.error()));
    }
    if (!is_success_status(sent->status)) {
        return unexpected(app_error_from(
            ErrorCode::ServerUnavailable,
            fmt::format("the storage answered {}", status_with_reason(sent->status))));
    }
    return {};
}

std::error_code last_error() {
    // Later system calls can overwrite errno, so this has to run right after the one that failed.
    return {errno, std::generic_category()};
}

}  // namespace

Result<UploadFile, AppError> open_upload_file(const std::filesystem::path& path) {
    // O_NONBLOCK lets the open of a FIFO without a writer return, so that the type check below can
    // refuse it. O_NOCTTY keeps a terminal from becoming the controlling one, and O_CLOEXEC keeps
    // the descriptor out of programs started later.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        // O_NOFOLLOW makes a link at the end of the path fail with ELOOP, which gets its own
        // message. Other failures become FileMissing, a permission error included.
        if (errno == ELOOP) {
            return unexpected(app_error_with_path(ErrorCode::Unknown, path,
                                                  "not uploaded: it is a symbolic link"));
        }
        return unexpected(app_error_with_path(ErrorCode::FileMissing, path, last_error()));
    }
    struct stat info {};
    // Asked of the descriptor, not the path, so the type, link count and size belong to the very
    // file that will be sent.
    if (::fstat(fd.get(), &info) != 0) {
        return unexpected(app_error_with_path(ErrorCode::FileMissing, path, last_error()));
    }
    if (!S_ISREG(info.st_mode)) {
        return unexpected(app_error_with_path(ErrorCode::Unknown, path,
                                              "not uploaded: it is not a regular file"));
    }
    // Looked at again on the open file: the name checked before may have been given a second
    // one since, which could be any file of the user's.
    if (info.st_nlink > 1) {
        return unexpected(app_error_with_path(
            ErrorCode::Unknown, path, "not uploaded: it has more than one name (a hard link)"));
    }
    // For a recording this size becomes the announced length, the transfer's length and the
    // progress total, so bytes added later are not sent.
    return UploadFile{path, std::move(fd), static_cast<uint64_t>(info.st_size)};
}

Result<std::string, AppError> read_upload_file(const UploadFile& file, uint64_t limit) {
    auto bytes = read_open_file(file.fd.get(), file.size, limit);
    if (!bytes) {
        return unexpected(app_error_with_path(ErrorCode::FileMissing, file.path, bytes.error()));
    }
    return std::move(*bytes);
}

Result<UploadedCapture, AppError> upload_image(App& app, std::string_view capture_id,
                                               const std::string& png,
                                               const std::optional<std::string>& title) {
    // A title of only white space is left out; any other is sent as written, outer spaces
    // included.
    const bool with_title = title && !trim_white_space(*title).empty();
    const std::string id(capture_id);
    return with_upload_retries<UploadedCapture>(
        app,
        [&](int attempt) -> Result<UploadedCapture, AppError> {
            log_info("[cloud] uploading {}, {} bytes, attempt {}", id, png.size(), attempt);
            // Built anew in each attempt, because the request takes the form by move.
            HttpForm form;
            form.parts.push_back({"file", id + ".png", "image/png", png});
            if (with_title) {
                form.parts.push_back({"title", std::nullopt, std::nullopt, *title});
            }
            auto sent = send_api_request(app, HttpRequest{"POST",
                                                          api_base_url(app) + "/api/uploads",
                                                          {{"X-Kestrova-Upload-Ref", id}},
                                                          std::move(form)});
            auto upload = read_api_answer(sent, read_uploaded_capture_answer);
            if (upload) {
                log_info("[cloud] uploaded {} -> {}", id, upload->share_url);
            }
            return upload;
        },
        [&](const AppError& error, long seconds) {
            return fmt::format("[cloud] upload of {} failed ({}); retrying in {} s", id,
                               app_error_text(error), seconds);
        });
}

Result<UploadedCapture, AppError> upload_video(App& app, std::string_view capture_id,
                                               const std::filesystem::path& path, uint32_t width,
                                               uint32_t height, uint64_t duration_seconds,
                                               const std::optional<std::string>& thumbnail) {
    auto file = open_upload_file(path);
    RETURN_IF_ERROR(file);
    return upload_video(app, capture_id, *file, width, height, duration_seconds, thumbnail);
}

Result<UploadedCapture, AppError> upload_video(App& app, std::string_view capture_id,
                                               const UploadFile& file, uint32_t width,
                                               uint32_t height, uint64_t duration_seconds,
                                               const std::optional<std::string>& thumbnail) {
    const std::string id(capture_id);
    const uint64_t total = file.size;
    log_info("[cloud] uploading video {}, {} bytes", id, total);

    // ordered_json keeps the order of insertion: 1000 bytes, 5 s and 1280 by 720 give
    // {"bytes":1000,"durationSeconds":5,"height":720,"width":1280}. The text is made once, so each
    // attempt sends the same body.
    nlohmann::ordered_json announce;
    announce["bytes"] = total;
    announce["durationSeconds"] = duration_seconds;
    announce["height"] = height;
    announce["width"] = width;
    const std::string start_body = announce.dump();
    auto start = with_upload_retries<VideoStart>(
        app,
        [&](int) {
            auto sent = send_api_request(app, HttpRequest{"POST",
                                                          api_base_url(app) + "/api/videos",
                                                          {{"Content-Type", "application/json"},
                                                           {"X-Kestrova-Upload-Ref", id}},
                                                          start_body});
            return read_api_answer(sent, read_video_start_answer);
        },
        step_retry_line(id));
    RETURN_IF_ERROR(start);
    // The answer may already hold the finished upload; then the transfer and the completion are
    // skipped and the thumbnail is not sent.
    if (start->upload) {
        log_info("[cloud] video {} was already uploaded as {}", id, start->upload->id);
        return std::move(*start->upload);
    }
    // The answer's reader accepts a record without these two, so they are checked here: the
    // address is needed for the transfer, the id for the completion. This error arises outside the
    // retries and is not repeated, despite its code.
    if (!start->id || !start->upload_url) {
        return unexpected(
            app_error_from(ErrorCode::ServerUnavailable, "no upload URL in the answer"));
    }
    // The address comes from the server: only https (http to this machine) may receive the
    // recording, never a local file or a plain-text address elsewhere.
    if (!transfer_url_allowed(*start->upload_url)) {
        return unexpected(app_error_from(ErrorCode::ServerUnavailable,
                                         "the upload URL in the answer is not allowed"));
    }

    auto transferred = with_upload_retries<bool>(
        app,
        [&](int) -> Result<bool, AppError> {
            auto done = transfer_attempt(app, id, file, *start);
            RETURN_IF_ERROR(done);
            return true;
        },
        step_retry_line(id));
    RETURN_IF_ERROR(transferred);
    log_info("[cloud] video {} sent to storage as {}", id, *start->id);

    // Reached only after the storage accepted the file. If completion still fails after its
    // retries, its error is returned, and a later upload_video call begins again with the
    // announcement.
    auto upload = complete_video_upload(app, id, thumbnail, *start->id);
    if (upload) {
        log_info("[cloud] video {} -> {}", id, upload->share_url);
    }
    return upload;
}

Result<UploadedCapture, AppError> complete_video_upload(App& app, std::string_view capture_id,
                                                        const std::optional<std::string>& thumbnail,
                                                        std::string_view video_id) {
    const std::string url =
        fmt::format("{}/api/videos/{}/complete", api_base_url(app), encode_path_segment(video_id));
    return with_upload_retries<UploadedCapture>(
        app,
        [&](int) {
            // Without a thumbnail the form has no parts, but the request is still sent, since it
            // is what completes the upload.
            HttpForm form;
            if (thumbnail) {
                form.parts.push_back({"thumb", "thumb.png", "image/png", *thumbnail});
            }
            auto sent = send_api_request(app, HttpRequest{"POST", url, {}, std::move(form)});
            return read_api_answer(sent, read_video_done_answer);
        },
        step_retry_line(capture_id));
}

Result<void, AppError> delete_cloud_upload(App& app, std::string_view upload_id) {
    // Only the status counts when it says deleted; another answer's body is read for the
    // service's error when it is small, and a large one is no failure to reach the service.
    auto sent = send_api_request(app,
                                 HttpRequest{"DELETE",
                                             fmt::format("{}/api/uploads/{}", api_base_url(app),
                                                         encode_path_segment(upload_id)),
                                             {},
                                             {}},
                                 LargeAnswer::Dropped);
    // This failure is returned without the log line that the others get below.
    if (!sent && sent.error().code == ErrorCode::Unknown) {
        return unexpected(sent.error());
    }
    // The other failures meet here: a request without an answer keeps its own error, and an
    // unwanted status is turned into one, so both are logged and returned alike.
    AppError error;
    if (!sent) {
        error = sent.error();
    } else if (is_success_status(sent->status) || sent->status == 404) {
        log_info("[cloud] deleted {}", upload_id);
        return {};
    } else {
        error = api_error_from_response(*sent);
    }
    log_error("[cloud] could not delete {}: {}", upload_id, app_error_text(error));
    return unexpected(error);
}

}  // namespace kestrova
