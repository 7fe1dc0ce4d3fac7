// The program: the real platform (GTK and WebKitGTK shell, X11 keys, the Linux services) wired
// into the application handle, then `run`.

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "app/command_line.h"
#include "app/run.h"
#include "catalog/catalog.h"
#include "exit/orderly_exit.h"
#include "handle/app.h"
#include "platform/desktop/desktop_services.h"
#include "platform/folders.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/linux/exit_signals.h"
#include "platform/single_instance.h"
#include "platform/x11/display_loss.h"
#include "system/log.h"
#include "system/tasks.h"
#include "updates/restart.h"
#include "updates/updater_settings.h"

namespace kestrova {
namespace {

class GtkPlatform final : public StartupPlatform {
  public:
    explicit GtkPlatform(App& app) : app_(app) {}

    Result<bool, std::string> claim_single_instance(
        std::function<void()> on_second_instance) override {
        SingleInstanceOptions options;
        options.folder = single_instance_folder(app_.env, app_.folders.cache);
        options.on_second_instance = std::move(on_second_instance);
        // A launch that arrives before the shell exists finds nothing to show yet.
        options.post_to_main = post_to_main();
        auto claimed = kestrova::claim_single_instance(std::move(options));
        RETURN_IF_ERROR(claimed);
        guard_ = std::move(*claimed);
        return guard_ != nullptr;
    }

    Result<void, std::string> generate_context() override {
        auto manifest = generated_context();
        RETURN_IF_ERROR(manifest);
        manifest_ = std::move(*manifest);
        app_.updater = updater_settings_from_section(manifest_->updater);
        return {};
    }

    ShellValue<Shell*> build(InvokeHandler handler, CommandLookup knows) override {
        ShellConfig config;
        config.manifest = std::move(*manifest_);
        config.folders = app_.folders;
        config.invoke_handler = std::move(handler);
        config.knows_command = std::move(knows);
        config.memory_assets = app_.memory_assets;
        config.listed_capture = [&app = app_](const std::string& path) {
            return listed_capture_file(app, path);
        };
        auto shell = GtkShell::create(std::move(config));
        RETURN_IF_ERROR(shell);
        shell_ = std::move(*shell);
        running_shell_->store(shell_.get());
        // From here on every X connection of the process exists or is opened under GTK's.
        hand_display_loss_to(
            [&app = app_](const std::string& reason) { end_after_display_loss(app, reason); });
        return static_cast<Shell*>(shell_.get());
    }

    int run_event_loop(SetupStep setup, RunEventHandler handler) override {
        const int code = shell_->run(std::move(setup), std::move(handler));
        running_shell_->store(nullptr);
        return code;
    }

    // Hands a task to the main thread once the shell runs; before that there is none to run it.
    // The poster shares the running-shell slot instead of pointing into the platform: the tray
    // lets go of its GTK objects through it when the application handle goes, after the
    // platform, and then finds no running shell.
    MainThreadPost post_to_main() {
        return [running_shell = running_shell_](std::function<void()> task) {
            if (GtkShell* shell = running_shell->load()) {
                // Refused only once the loop has ended, when no tray or picker is left to serve.
                (void)shell->run_on_main(std::move(task));
            }
        };
    }

  private:
    App& app_;
    std::unique_ptr<SingleInstanceGuard> guard_;
    std::optional<Manifest> manifest_;
    std::unique_ptr<GtkShell> shell_;
    std::shared_ptr<std::atomic<GtkShell*>> running_shell_ =
        std::make_shared<std::atomic<GtkShell*>>(nullptr);
};

}  // namespace
}  // namespace kestrova

int main(int argc, char** argv) {
    using namespace kestrova;
    if (const auto answered = answer_command_line({argv + 1, argv + argc}, process_environment())) {
        return *answered;
    }
    // The program works through X11 (XWayland in a Wayland session).
    setenv("GDK_BACKEND", "x11", 1);

    App app;
    app.env = process_environment();
    auto folders = resolve_app_folders(app.env);
    if (!folders) {
        fmt::print(stderr, "[Kestrova] cannot resolve the application folders: HOME is not set\n");
        return 1;
    }
    app.folders = *folders;

    TaskRuntime tasks;
    app.tasks = &tasks;
    GtkPlatform platform(app);
    const auto services = make_desktop_services(app, platform.post_to_main());

    // A logout or `kill` ends the program as the tray's quit does; a second signal while it
    // exits ends it at once.
    ExitSignals signals([&app](int signal) {
        if (request_orderly_exit(app, 0) == ExitRequest::AlreadyUnderWay) {
            log_info("Ending Kestrova at once on a second signal");
            end_by_signal(signal);
        }
    });

    // The services above are destroyed in the reverse of their creation once `run` has drained
    // the background work that uses them.
    const int code = run(app, platform);
    // An installed update starts in this process's place, with the same arguments, once the
    // shut-down order has run.
    if (const auto restart = requested_restart(app)) {
        return restart_in_place(*restart, argv);
    }
    return code;
}
