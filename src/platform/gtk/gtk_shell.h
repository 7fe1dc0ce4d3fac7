#pragma once
// The desktop shell on GTK 3 and WebKitGTK: the GTK main loop is the event loop, every window
// holds one web view showing a page of the embedded bundle, and the pages talk to the program
// through the page channel (calls as POST requests to the bundle scheme, events pushed in).
//
//   auto shell = GtkShell::create(ShellConfig{...});   // on the thread that becomes main
//   shell->set_run_event_handler(...);
//   return shell->run();                               // Ready first; returns the exit code
//
// Every Shell call may come from any thread; window calls are carried out on the main thread
// and wait a bounded time for its answer.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands/invocation.h"
#include "manifest/asset_scope.h"
#include "manifest/bundle.h"
#include "manifest/manifest.h"
#include "platform/folders.h"
#include "platform/gtk/main_queue.h"
#include "platform/memory_assets.h"
#include "platform/shell.h"

// The C libraries' own struct tags, declared as their headers declare them.
// NOLINTBEGIN(bugprone-reserved-identifier)
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef union _GdkEvent GdkEvent;
// NOLINTEND(bugprone-reserved-identifier)

namespace kestrova {

inline constexpr const char* kBundleOrigin = "kestrova://localhost";

struct ShellConfig {
    Manifest manifest;             // the windows it lists are created by `create`
    AppFolders folders;            // the asset scope's roots lie below these
    InvokeHandler invoke_handler;  // every call whose name is not a "plugin:" call
    // Asked before a call's body is read; empty lets every call reach `invoke_handler`.
    CommandLookup knows_command;
    const Bundle* bundle = nullptr;  // the pages; null serves the embedded bundle
    // Opens an address the opener scope allowed; null uses the desktop's default handler.
    std::function<ShellResult(const std::string& url)> open_url;
    std::chrono::milliseconds main_thread_wait{10000};  // bound on waiting for the main thread
    // Files of the asset scope answered from memory while held there; null serves every file
    // from disk.
    std::shared_ptr<const MemoryAssets> memory_assets;
    // Admits the files History lists outside the asset scope's roots; empty admits none.
    ListedCapture listed_capture;
};

// The manifest compiled into the program, parsed (run it on a thread with a deep stack).
ShellValue<Manifest> generated_context();

class GtkShell final : public Shell {
  public:
    // Initialises GTK on the calling thread, which becomes the main thread, registers the
    // schemes and creates the manifest's windows. Fails when there is no display.
    static ShellValue<std::unique_ptr<GtkShell>> create(ShellConfig config);
    ~GtkShell() override;

    // Receives Ready, WindowCloseRequested (preventable), ExitRequested and Exit; set it before
    // run. Without a handler a close request closes the window.
    void set_run_event_handler(RunEventHandler handler);
    // Runs the event loop until request_exit and answers its code. Once the loop runs, `setup`
    // (when given) is called on the main thread, then Ready is reported. A setup error is fatal
    // to start-up: it is logged and printed, and the loop ends with exit code 1.
    using SetupStep = std::function<Result<void, std::string>()>;
    int run(SetupStep setup = {});
    int run(SetupStep setup, RunEventHandler handler);

    ShellResult run_on_main(std::function<void()> task) override;
    bool on_main_thread() const override;
    ShellResult run_after(std::chrono::milliseconds delay, std::function<void()> task) override;

    ShellResult create_window(const WindowOptions& options) override;
    bool window_exists(const std::string& label) override;
    ShellResult show_window(const std::string& label) override;
    ShellResult hide_window(const std::string& label) override;
    ShellResult focus_window(const std::string& label) override;
    void show_overlay(const std::string& label, std::chrono::milliseconds limit,
                      std::function<void(ShellResult)> done) override;
    void present_overlay(const std::string& label, OverlayPicture picture,
                         std::chrono::milliseconds limit,
                         std::function<void(ShellResult)> done) override;
    ShellResult minimize_window(const std::string& label) override;
    ShellResult unminimize_window(const std::string& label) override;
    ShellResult toggle_maximize_window(const std::string& label) override;
    ShellResult close_window(const std::string& label) override;
    ShellResult set_window_size_physical(const std::string& label, uint32_t width,
                                         uint32_t height) override;
    ShellResult set_window_position_physical(const std::string& label, int32_t x,
                                             int32_t y) override;
    ShellResult set_window_ring_shape(const std::string& label, uint32_t thickness) override;
    ShellValue<bool> window_visible(const std::string& label) override;
    ShellValue<double> window_scale_factor(const std::string& label) override;
    ShellValue<std::optional<ShellMonitor>> primary_monitor() override;

    ShellResult emit(const std::string& event, const nlohmann::ordered_json& payload) override;
    ShellResult emit_to(const std::string& label, const std::string& event,
                        const nlohmann::ordered_json& payload) override;

    void request_exit(int code) override;

    // For tests: the web view and the GTK window of a label (main thread only), or null.
    WebKitWebView* web_view(const std::string& label) const;
    GtkWidget* gtk_window(const std::string& label) const;

    struct Window;

  private:
    explicit GtkShell(ShellConfig config);

    template <typename R>
    R call_on_main(std::function<R()> task);
    void post(std::function<void()> task);

    Window* find(const std::string& label) const;
    ShellResult with_window(const std::string& label, std::function<ShellResult(Window&)> action);
    ShellResult create_window_here(const WindowOptions& options);
    void forget_window(Window* window);
    static void place_view(Window& window, bool shown);
    static void unfold_parked_view(Window& window);
    static void apply_ring_shape(Window& window, int width, int height);
    bool report_close_request(Window& window);

    // Overlays (gtk_shell_overlay.cpp).
    void bring_up_overlay(const std::string& label, std::chrono::milliseconds limit,
                          const std::function<void(ShellResult)>& done,
                          const std::function<ShellResult(Window&)>& put_on_screen);
    static ShellResult bring_overlay_in_front(Window& window);
    void try_overlay_in_front(const std::string& label,
                              std::chrono::steady_clock::time_point deadline,
                              const std::function<void(ShellResult)>& done);
    // Hides an overlay and lets its input go; once no overlay is up, what was held back for the
    // other windows is carried out.
    void hide_overlay(Window& window);
    // The picture off the window, and the input kept for its page let go.
    static void drop_overlay_picture(Window& window);
    // Pointer input that lands on an overlay's window itself while its page is in place goes to
    // the page: until GTK has laid the page out again after the take-over, it does not yet
    // cover the window.
    static void pass_stray_pointer_input(Window& window);
    bool overlay_up() const;
    // Whether a request for `window` waits for the overlay to go; `noted` (the request's mark
    // in the window's held-back requests) is set then.
    bool hold_back(const Window& window, bool& noted) const;
    void carry_out_held_back();
    // The overlay seen dismissed by the user: off the screen, then reported.
    void dismiss_overlay(Window& window);
    static void filter_event(GdkEvent* event, void* shell);
    void start_heartbeat(Window& window);
    static void stop_heartbeat(Window& window);
    // The page of `window` stopped: an overlay is taken off the screen, the loss reported and
    // the page loaded again.
    void lose_page(Window& window, const std::string& reason);
    void report(RunEvent& event);
    void deliver_event(Window& window, const std::string& event, const std::string& payload);

    // The schemes (gtk_shell_schemes.cpp) and the page channel (page_channel.cpp).
    void register_schemes();
    void connect_view_signals(Window& window);
    static void on_bundle_request(WebKitURISchemeRequest* request, void* self);
    static void on_asset_request(WebKitURISchemeRequest* request, void* self);
    void serve_bundle(WebKitURISchemeRequest* request);
    void serve_asset(WebKitURISchemeRequest* request);
    void handle_invoke(WebKitURISchemeRequest* request);
    // A page call's body, read without blocking the main loop and parsed before the call is
    // routed (page_channel.cpp).
    struct BodyRead;
    void read_call_body(WebKitURISchemeRequest* request, Invocation invocation,
                        Responder responder);
    void read_next_piece(BodyRead* read);
    void finish_call_body(std::unique_ptr<BodyRead> read);
    void route_call(Invocation invocation, Responder responder);
    void handle_shell_call(Window& window, const std::string& command, const nlohmann::json& args,
                           Responder responder);
    Window* window_of_request(WebKitURISchemeRequest* request) const;

    ShellConfig config_;
    const Bundle* bundle_;
    std::thread::id main_thread_;
    WebKitWebContext* context_ = nullptr;
    std::map<std::string, std::unique_ptr<Window>> windows_;  // main thread only
    RunEventHandler run_event_handler_;
    int exit_code_ = 0;
    bool running_ = false;
    std::atomic<bool> loop_ended_{false};  // read by run_on_main on any thread
    uint64_t next_listener_id_ = 1;

    std::shared_ptr<MainQueue> queue_;  // shared with answers that may come after the shell
};

}  // namespace kestrova
