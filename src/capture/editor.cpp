/*
 * Turns a raw editor call into a picture request and hands its pixels to the save writer or the
 * clipboard. Both entry points parse first and return the parser's error untouched, so a malformed
 * call never reaches either destination. The payload's bytes are moved along the whole way rather
 * than copied: from the body into the request, then into the frame.
 */
#include "capture/editor.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "clipboard/clipboard.h"
#include "save/save.h"
#include "screen/screen_types.h"
#include "system/ascii_digits.h"

namespace kestrova {
namespace {

bool same_name(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// Visible ASCII and tabs only; anything else makes the value unusable.
bool usable_header_value(std::string_view value) {
    // Bytes from 0x80 up fail whether char is signed or not: they are either negative or above
    // 0x7E.
    return std::ranges::all_of(value, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

// The returned view points into `headers`, so the map must outlive it. An unusable value gives the
// same empty result as an absent header, which callers then report as missing.
std::optional<std::string_view> header_value(const std::map<std::string, std::string>& headers,
                                             std::string_view name) {
    // The first key that matches decides, even when its value is unusable: with both "X-Width" and
    // "x-width" present, map order puts "X-Width" first and the other is not consulted.
    for (const auto& [key, value] : headers) {
        if (same_name(key, name)) {
            return usable_header_value(value) ? std::optional<std::string_view>(value)
                                              : std::nullopt;
        }
    }
    return std::nullopt;
}

std::string missing_header_text(std::string_view name) {
    return fmt::format("editor export: missing header {}", name);
}

std::string bad_header_text(std::string_view name, std::string_view reason) {
    return fmt::format("editor export: bad header {}: {}", name, reason);
}

// Why an id is not a plain file-name stem, or none when it is one.
std::optional<std::string_view> unsafe_stem_reason(std::string_view id) {
    // The dot names stand for folders, so only an exact match is refused; an id such as "a..b"
    // passes.
    if (id == "." || id == "..") {
        return "not a file name";
    }
    if (id.find_first_of("/\\:") != std::string_view::npos) {
        return "must not hold a path separator";
    }
    return std::nullopt;
}

// Empties the request's pixels, so it can be called once per request; the capture id stays usable
// afterwards.
CapturedFrame frame_of(EditorPngRequest& request) {
    return CapturedFrame{std::move(request.rgba), request.width, request.height};
}

}  // namespace

Result<uint32_t, std::string> editor_header_value(const std::map<std::string, std::string>& headers,
                                                  std::string_view name) {
    const auto value = header_value(headers, name);
    if (!value) {
        return unexpected(missing_header_text(name));
    }
    std::string_view digits = *value;
    if (digits.empty()) {
        return unexpected(bad_header_text(name, "cannot parse integer from empty string"));
    }
    // std::from_chars takes no leading "+", so one is stripped here: "+640" gives 640, while
    // "++640" fails the digit check below.
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
    }
    if (!all_ascii_digits(digits)) {
        return unexpected(bad_header_text(name, "invalid digit found in string"));
    }
    uint32_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // Only digits are left by now, so size is the remaining way to fail: 4294967295 is accepted,
    // 4294967296 is not.
    if (error == std::errc::result_out_of_range) {
        return unexpected(bad_header_text(name, "number too large to fit in target type"));
    }
    return number;
}

Result<EditorPngRequest, AppError> parse_editor_png_request(Payload payload) {
    auto* raw = std::get_if<RawBody>(&payload);
    if (!raw) {
        return unexpected(app_error_unknown("editor export: expected a binary body"));
    }
    const auto id = header_value(raw->headers, "x-capture-id");
    if (!id) {
        return unexpected(app_error_unknown(missing_header_text("x-capture-id")));
    }
    if (const auto reason = unsafe_stem_reason(*id)) {
        return unexpected(app_error_unknown(bad_header_text("x-capture-id", *reason)));
    }
    const auto width = editor_header_value(raw->headers, "x-width");
    if (!width) {
        return unexpected(app_error_unknown(width.error()));
    }
    const auto height = editor_header_value(raw->headers, "x-height");
    if (!height) {
        return unexpected(app_error_unknown(height.error()));
    }
    // The id is copied because `id` is only a view into the payload's headers, which die with this
    // call; the pixel bytes are moved.
    return EditorPngRequest{std::string(*id), std::move(raw->bytes), *width, *height};
}

Result<std::string, AppError> save_editor_png(App& app, Payload payload) {
    auto request = parse_editor_png_request(std::move(payload));
    RETURN_IF_ERROR(request);
    return write_capture_file(app, request->capture_id, frame_of(*request));
}

Result<void, AppError> copy_editor_png(ClipboardFacility& clipboard, Payload payload) {
    auto request = parse_editor_png_request(std::move(payload));
    RETURN_IF_ERROR(request);
    auto copied = copy_image_to_clipboard(clipboard, request->capture_id, frame_of(*request));
    if (!copied) {
        return unexpected(app_error_message(ErrorCode::Clipboard, copied.error()));
    }
    return {};
}

}  // namespace kestrova
