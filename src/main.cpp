// The program: the real platform (GTK and WebKitGTK shell, X11 keys, the Linux services) wired
// into the application handle, then `run`.

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "app/app.h"
#include "app/run.h"
#include "autostart/xdg_autostart.h"
#include "platform/folders.h"
#include "platform/single_instance.h"
#include "platform/x11/key_source.h"
#include "shell/gtk_shell.h"
#include "system/tasks.h"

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
        options.post_to_main = [this](std::function<void()> task) {
            if (GtkShell* shell = running_shell_.load()) {
                shell->run_on_main(std::move(task));
            }
        };
        auto claimed = kestrova::claim_single_instance(std::move(options));
        if (!claimed) {
            return unexpected(claimed.error());
        }
        guard_ = std::move(*claimed);
        return guard_ != nullptr;
    }

    Result<void, std::string> generate_context() override {
        auto manifest = generated_context();
        if (!manifest) {
            return unexpected(manifest.error());
        }
        manifest_ = std::move(*manifest);
        return {};
    }

    ShellValue<Shell*> build(InvokeHandler handler) override {
        ShellConfig config;
        config.manifest = std::move(*manifest_);
        config.folders = app_.folders;
        config.invoke_handler = std::move(handler);
        auto shell = GtkShell::create(std::move(config));
        if (!shell) {
            return unexpected(shell.error());
        }
        shell_ = std::move(*shell);
        running_shell_.store(shell_.get());
        return static_cast<Shell*>(shell_.get());
    }

    int run_event_loop(RunEventHandler handler) override {
        shell_->set_run_event_handler(std::move(handler));
        const int code = shell_->run();
        running_shell_.store(nullptr);
        return code;
    }

  private:
    App& app_;
    std::unique_ptr<SingleInstanceGuard> guard_;
    std::optional<Manifest> manifest_;
    std::unique_ptr<GtkShell> shell_;
    std::atomic<GtkShell*> running_shell_{nullptr};
};

}  // namespace
}  // namespace kestrova

int main() {
    using namespace kestrova;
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
    X11KeySource keys;
    app.keys = &keys;
    XdgAutostart autostart(app.folders.config_home, current_executable_path);
    app.autostart = &autostart;

    GtkPlatform platform(app);
    const int code = run(app, platform);
    tasks.shut_down();
    return code;
}
