#pragma once
// The History view's single-item commands: listing, presence, favourites, deletion, and
// opening or revealing a capture's file.

#include <cstdint>
#include <optional>
#include <string>

#include "catalog/records.h"
#include "commands/answer.h"
#include "errors/app_error.h"
#include "handle/app.h"
#include "system/result.h"

namespace kestrova {

class Dispatcher;

// `offset` absent or null lists from the start; `limit` absent or null lists every record.
Answer list_captures_command(App& app, std::optional<uint64_t> offset,
                             std::optional<uint64_t> limit);
bool capture_present_command(App& app, const std::string& id);
Result<CaptureRecord, AppError> set_capture_favorite_command(App& app, const std::string& id,
                                                             bool favorite);
Result<void, AppError> delete_capture_command(App& app, const std::string& id);
// Opens the record's file with its default program; "reveal" with the file's path when that fails.
Result<void, AppError> open_capture_command(App& app, const std::string& id);
// Shows the item at the page's `path` selected in its folder; the path is not looked up.
Result<void, AppError> reveal_capture_command(App& app, const std::string& path);

void register_catalog_commands(Dispatcher& commands);

}  // namespace kestrova
