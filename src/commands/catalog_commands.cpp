/*
 * Connects the page's calls about captures to the catalog and to the system's opener. Listing,
 * presence, favourites and deletion go straight to the catalog functions. Opening and revealing
 * first pass check_openable, then call the opener and turn its failure into an AppError that
 * carries the path. Opening starts from an id and takes the path from the record, while revealing
 * is given the path itself.
 */
#include "commands/catalog_commands.h"

#include <filesystem>

#include "catalog/capture_files.h"
#include "catalog/catalog.h"
#include "catalog/records.h"
#include "commands/dispatcher.h"
#include "platform/opener.h"

namespace kestrova {
namespace {

// The opener's answer as the page receives it: "reveal" with the path and the opener's text.
Result<void, AppError> opener_outcome(const ShellResult& opened, const std::string& path) {
    if (!opened) {
        return unexpected(app_error_reveal(path, opened.error()));
    }
    return {};
}

// Stands in for the opener's result when the app has none, so that this case takes the same way
// through opener_outcome as a refusal by a real opener.
ShellResult no_opener() {
    return unexpected(std::string("no opener is available"));
}

// Only the program's own captures and recordings are opened or shown, never through a link.
Result<void, AppError> check_openable(const App& app, const std::string& path) {
    auto own = own_capture_file(app, path);
    if (!own) {
        return unexpected(app_error_reveal(path, own.error()));
    }
    // A missing file is a successful result of own_capture_file, not an error, so it needs this
    // second test to become a failure.
    if (*own == OwnFile::Missing) {
        return unexpected(app_error_reveal(path, "the file is not there"));
    }
    return {};
}

}  // namespace

// Gives back a finished Answer, which to_answer passes on unchanged. Only the offset gets a
// default here; the limit stays optional, so that an absent limit remains distinct from a limit of
// 0.
Answer list_captures_command(App& app, std::optional<uint64_t> offset,
                             std::optional<uint64_t> limit) {
    // The whole catalog is several megabytes of JSON: written once, straight into the answer.
    return Answer::success_json(
        serialize_capture_page(list_captures(app, offset.value_or(0), limit)));
}

bool capture_present_command(App& app, const std::string& id) {
    return capture_present(app, id);
}

Result<CaptureRecord, AppError> set_capture_favorite_command(App& app, const std::string& id,
                                                             bool favorite) {
    return set_capture_favorite(app, id, favorite);
}

Result<void, AppError> delete_capture_command(App& app, const std::string& id) {
    return delete_capture(app, id);
}

Result<void, AppError> open_capture_command(App& app, const std::string& id) {
    const std::optional<CaptureRecord> record = find_capture(app, id);
    // Without a record there is no path to report, so an unknown id fails with not_in_index
    // instead of the "reveal" error used further down.
    if (!record) {
        return unexpected(not_in_index(id));
    }
    // Has to stay ahead of the opener call: the macro returns the check's error from the command,
    // so a refused path never gets to the opener.
    RETURN_IF_ERROR(check_openable(app, record->file_path));
    return opener_outcome(app.opener ? app.opener->open_path(record->file_path) : no_opener(),
                          record->file_path);
}

Result<void, AppError> reveal_capture_command(App& app, const std::string& path) {
    // The path comes from the page: only an absolute one is handed on.
    if (!std::filesystem::path(path).is_absolute()) {
        return unexpected(app_error_reveal(path, "the path is not absolute"));
    }
    RETURN_IF_ERROR(check_openable(app, path));
    return opener_outcome(app.opener ? app.opener->reveal_path(path) : no_opener(), path);
}

// The arg entries follow the order of each function's parameters after App, and their names are
// the keys the page sends.
void register_catalog_commands(Dispatcher& commands) {
    commands.add_inline("open_capture_command", open_capture_command, arg<std::string>("id"));
    commands.add_inline("delete_capture_command", delete_capture_command, arg<std::string>("id"));
    commands.add_inline("reveal_capture_command", reveal_capture_command, arg<std::string>("path"));
    commands.add_inline("capture_present_command", capture_present_command, arg<std::string>("id"));
    commands.add_inline("set_capture_favorite_command", set_capture_favorite_command,
                        arg<std::string>("id"), arg<bool>("favorite"));
    // The optional types let the page leave out either key or send null. A limit of -1 is refused
    // by the uint64_t reader, so the listing does not run.
    commands.add_inline("list_captures_command", list_captures_command,
                        arg<std::optional<uint64_t>>("offset"),
                        arg<std::optional<uint64_t>>("limit"));
}

}  // namespace kestrova
