#include "commands/save_commands.h"

#include <future>
#include <memory>

#include <fmt/format.h>

#include "commands/dispatcher.h"
#include "handle/app.h"
#include "platform/folder_picker.h"
#include "save/save.h"
#include "settings/settings_file.h"

namespace kestrova {
namespace {

Result<std::filesystem::path, AppError> current_save_directory(App& app) {
    auto settings = load_settings(app);
    RETURN_IF_ERROR(settings);
    return resolve_save_directory(app.folders, *settings);
}

}  // namespace

Result<std::string, AppError> resolved_save_directory_command(App& app) {
    auto folder = current_save_directory(app);
    RETURN_IF_ERROR(folder);
    return path_display(*folder);
}

Result<std::optional<std::string>, AppError> pick_save_directory_command(App& app) {
    auto folder = current_save_directory(app);
    RETURN_IF_ERROR(folder);
    if (!app.folder_picker) {
        return unexpected(app_error_unknown("the folder picker is not available"));
    }
    using Outcome = std::optional<std::filesystem::path>;
    auto channel = std::make_shared<std::promise<Outcome>>();
    std::future<Outcome> outcome = channel->get_future();
    // The callback owns the sending end: a dialog that goes away without answering destroys it,
    // which breaks the promise and ends the wait below.
    app.folder_picker->pick_folder(*folder, [channel = std::move(channel)](Outcome chosen) mutable {
        channel->set_value(std::move(chosen));
        channel.reset();
    });
    try {
        const Outcome chosen = outcome.get();
        if (!chosen) {
            return std::optional<std::string>();
        }
        // The page stores the answer as `saveDirectory`; a mangled name would save elsewhere.
        if (auto refused = unrecordable_path(*chosen)) {
            return unexpected(std::move(*refused));
        }
        return std::optional<std::string>(path_display(*chosen));
    } catch (const std::future_error& error) {
        return unexpected(app_error_unknown(
            fmt::format("folder picker closed unexpectedly: {}", error.code().message())));
    }
}

void register_save_commands(Dispatcher& commands) {
    commands.add_inline("resolved_save_directory_command", resolved_save_directory_command);
    commands.add_task("pick_save_directory_command", pick_save_directory_command);
}

}  // namespace kestrova
