/*
 * Validates a picture or a link, then writes it through the ClipboardFacility it is given. Bad
 * input is refused before the process-wide lock is taken and before the clipboard is touched. For
 * a picture the order is check, log, lock, write, read back; only the check and the write decide
 * the result, while the read-back merely adds a log line.
 */
#include "clipboard/clipboard.h"

#include <mutex>

#include <fmt/format.h>

#include "system/log.h"

namespace kestrova {
namespace {

std::mutex g_clipboard_lock;

// True for an empty string as well. Only the six ASCII blanks count, so a non-breaking space is
// content.
bool is_blank(const std::string& text) {
    return text.find_first_not_of(" \t\n\r\f\v") == std::string::npos;
}

std::optional<std::string> invalid_image(const std::string& capture_id,
                                         const CapturedFrame& frame) {
    if (frame.width == 0 || frame.height == 0 || frame.rgba.empty()) {
        return fmt::format(
            "[clipboard] invalid empty image: capture id = {}; width = {}; height = {}; rgba len "
            "= {}",
            capture_id, frame.width, frame.height, frame.rgba.size());
    }
    // Keeping the pixel count below 2^62 keeps the byte count below 2^64, so `pixels * 4` cannot
    // wrap and match a short buffer by accident. A 1920 x 1080 picture has 2,073,600 pixels and
    // must bring 8,294,400 bytes.
    const uint64_t pixels = uint64_t{frame.width} * frame.height;
    if (pixels >= (uint64_t{1} << 62)) {
        return std::string("clipboard image dimensions overflow");
    }
    if (frame.rgba.size() != pixels * 4) {
        return fmt::format("clipboard image has invalid RGBA length for {}: expected {}, got {}",
                           capture_id, pixels * 4, frame.rgba.size());
    }
    return std::nullopt;
}

}  // namespace

Result<void, std::string> copy_image_to_clipboard(ClipboardFacility& clipboard,
                                                  const std::string& capture_id,
                                                  CapturedFrame frame) {
    if (auto refusal = invalid_image(capture_id, frame)) {
        return unexpected(std::move(*refusal));
    }
    log_info("[clipboard] write started");
    log_info("[clipboard] capture id = {}", capture_id);
    log_info("[clipboard] width = {}", frame.width);
    log_info("[clipboard] height = {}", frame.height);
    log_info("[clipboard] rgba len = {}", frame.rgba.size());

    std::lock_guard lock(g_clipboard_lock);
    if (auto written = clipboard.set_image(frame); !written) {
        const std::string line = fmt::format("[clipboard] write error: {}", written.error());
        log_error(line);
        return unexpected(line);
    }
    log_info("[clipboard] write success");

    // Still under the lock, so no other copy made through these functions can replace the picture
    // between write and read-back. Only width and height are compared, not the pixels.
    const auto read = clipboard.read_image();
    if (!read) {
        log_error("[clipboard] read-back error: capture id = {}; {}", capture_id, read.error());
    } else if (read->width != frame.width || read->height != frame.height) {
        log_error(
            "[clipboard] read-back mismatch: capture id = {}; expected {}x{}, got {}x{}; rgba "
            "len = {}",
            capture_id, frame.width, frame.height, read->width, read->height, read->rgba.size());
    } else {
        log_info("[clipboard] read-back: capture id = {}; width = {}; height = {}; rgba len = {}",
                 capture_id, read->width, read->height, read->rgba.size());
    }
    return {};
}

Result<void, std::string> copy_link_to_clipboard(ClipboardFacility& clipboard,
                                                 const std::string& link) {
    if (is_blank(link)) {
        return unexpected(std::string("[clipboard] refusing to copy an empty link"));
    }
    std::lock_guard lock(g_clipboard_lock);
    // Unlike a failed picture write, this failure is not logged here, only returned.
    if (auto written = clipboard.set_text(link); !written) {
        return unexpected(fmt::format("[clipboard] could not write the link: {}", written.error()));
    }
    log_info("[clipboard] link copied: {}", link);
    return {};
}

}  // namespace kestrova
