/*
 * Feeds one upload with the bytes of an open file and reports how far it got. The offset of the
 * next read and the count told to the page are the same number, `sent_`, so a successful read
 * moves both and a failed one moves neither.
 */
#include "cloud/progress_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "errors/app_error.h"
#include "events/events.h"
#include "handle/app.h"

namespace kestrova {

ProgressReader::ProgressReader(App& app, std::string capture_id, int fd, uint64_t total)
    : app_(app), capture_id_(std::move(capture_id)), fd_(fd), total_(total) {
    // Counting from the start of the attempt keeps a quick first read from sending an event,
    // unless it already ends the file.
    last_event_ = now();
}

std::chrono::steady_clock::time_point ProgressReader::now() const {
    return app_.cloud.now ? app_.cloud.now() : std::chrono::steady_clock::now();
}

Result<size_t, std::string> ProgressReader::read(char* buffer, size_t size) {
    // Never more than the length the request declared, should the file have grown.
    size = static_cast<size_t>(std::min<uint64_t>(size, total_ - std::min(sent_, total_)));
    if (size == 0) {
        return size_t{0};
    }
    ssize_t got = 0;
    do {
        got = ::pread(fd_, buffer, size, static_cast<off_t>(sent_));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        return unexpected(io_error_text(std::error_code(errno, std::generic_category())));
    }
    sent_ += static_cast<uint64_t>(got);
    const auto at = now();
    // Once `sent_` reaches `total_`, later calls return 0 above and send no second final event.
    if (at - last_event_ >= std::chrono::milliseconds(200) || sent_ >= total_) {
        last_event_ = at;
        if (app_.shell) {
            // A lost progress event only leaves the bar behind; the upload goes on.
            (void)emit_upload_progress(*app_.shell,
                                       UploadProgressPayload{capture_id_, sent_, total_});
        }
    }
    return static_cast<size_t>(got);
}

}  // namespace kestrova
