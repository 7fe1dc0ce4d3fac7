#pragma once
// Pictures edited in the editor page come back as a raw RGBA body described by three headers
// ("x-capture-id", "x-width", "x-height"). This turns such a call into a request, and saves or
// copies the picture it carries.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "errors/app_error.h"
#include "system/result.h"
#include "values/payload.h"

namespace kestrova {

struct App;
class ClipboardFacility;

struct EditorPngRequest {
    std::string capture_id;
    std::vector<uint8_t> rgba;
    uint32_t width = 0;
    uint32_t height = 0;
};

// The header's value as an unsigned 32-bit decimal number (an optional leading "+", then only
// digits), or the failure text: "editor export: missing header {}" when it is absent or holds
// characters other than visible ASCII and tabs, else "editor export: bad header {}: {}".
// Header names are matched without regard to case.
Result<uint32_t, std::string> editor_header_value(const std::map<std::string, std::string>& headers,
                                                  std::string_view name);

// The request a call carries, or AppError "unknown" (no path) with the first failing check's
// text. The capture id must be usable as a file-name stem: one holding "/", "\" or ":", or
// equal to "." or "..", is refused. The body's length is not compared with the size here; the
// clipboard and the PNG encoder refuse a wrong one with their own texts.
Result<EditorPngRequest, AppError> parse_editor_png_request(Payload payload);

// Saves the picture as "{id}.png" (or the first free "{id}-{n}.png") in the save folder and
// answers the file's full path; the writer's errors pass through unchanged.
Result<std::string, AppError> save_editor_png(App& app, Payload payload);

// Puts the picture on the clipboard; a clipboard failure becomes AppError "clipboard".
Result<void, AppError> copy_editor_png(ClipboardFacility& clipboard, Payload payload);

}  // namespace kestrova
