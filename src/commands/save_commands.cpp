#include "commands/save_commands.h"

#include <future>
#include <memory>
#include <system_error>
#include <utility>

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

// Carries a folder pick's outcome to the command that waits for it. The dialog's callback owns
// it, so a dialog that goes away without answering destroys it unsent, which answers "no answer
// at all". The answer is a value, never a broken promise's exception: that exception's reference
// count lives in the C++ runtime, where the thread sanitizer cannot see that the waiting thread's
// last read of it comes before the other thread frees it.
class PickChannel {
  public:
    using Outcome = std::optional<std::filesystem::path>;  // nothing = dismissed
    using Answer = std::optional<Outcome>;                 // nothing = the dialog vanished

    PickChannel() = default;
    PickChannel(const PickChannel&) = delete;
    PickChannel& operator=(const PickChannel&) = delete;
    ~PickChannel() {
        if (open_) {
            promise_.set_value(std::nullopt);
        }
    }

    std::future<Answer> receiver() { return promise_.get_future(); }
    void send(Outcome chosen) {
        if (std::exchange(open_, false)) {
            promise_.set_value(std::move(chosen));
        }
    }

  private:
    std::promise<Answer> promise_;
    bool open_ = true;
};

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
    auto channel = std::make_shared<PickChannel>();
    std::future<PickChannel::Answer> answer = channel->receiver();
    app.folder_picker->pick_folder(*folder,
                                   [channel = std::move(channel)](PickChannel::Outcome chosen) {
                                       channel->send(std::move(chosen));
                                   });
    PickChannel::Answer answered = answer.get();
    if (!answered) {
        return unexpected(app_error_unknown(
            fmt::format("folder picker closed unexpectedly: {}",
                        std::make_error_code(std::future_errc::broken_promise).message())));
    }
    const PickChannel::Outcome& chosen = *answered;
    if (!chosen) {
        return std::optional<std::string>();
    }
    // The page stores the answer as `saveDirectory`; a mangled name would save elsewhere.
    if (auto refused = unrecordable_path(*chosen)) {
        return unexpected(std::move(*refused));
    }
    return std::optional<std::string>(path_display(*chosen));
}

void register_save_commands(Dispatcher& commands) {
    commands.add_inline("resolved_save_directory_command", resolved_save_directory_command);
    commands.add_task("pick_save_directory_command", pick_save_directory_command);
}

}  // namespace kestrova
