#include "platform/gtk/gtk_shell.h"

#include <fmt/format.h>

#include "manifest/resources.h"
#include "platform/gtk/gtk_shell_window.h"
#include "system/awaited_answer.h"
#include "system/log.h"
#include "text/utf8.h"

namespace kestrova {
namespace {

std::string no_window(const std::string& label) {
    return fmt::format("no window with the label \"{}\"", label);
}

// The page runtime for one window: the injected function called with the window's label.
std::string runtime_script(const std::string& label) {
    const auto source = embedded_resource("page_runtime.js");
    return std::string(source.value_or("(function () {})")) + "(" + nlohmann::json(label).dump() +
           ");";
}

// The address of a page of the bundle, from its path there.
std::string page_address(const std::string& path) {
    std::string url = path.empty() ? "index.html" : path;
    if (url.front() == '/') {
        url.erase(0, 1);
    }
    return std::string(kBundleOrigin) + "/" + url;
}

void set_default_icons() {
    g_autolist(GdkPixbuf) icons = nullptr;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        const auto png = embedded_resource(fmt::format("icon-{}.png", size));
        if (!png) {
            continue;
        }
        g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_data(
            png->data(), static_cast<gssize>(png->size()), nullptr);
        if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr)) {
            icons = g_list_append(icons, pixbuf);
        }
    }
    if (icons) {
        gtk_window_set_default_icon_list(icons);
    }
}

// A window the user may not resize keeps the size the program gives it. GTK's own
// non-resizable mode would hold it at no less than its natural size, 200 × 200 for a window
// holding a web view; equal minimum and maximum size hints say the same to a window manager.
void fix_window_size(GtkWindow* window, int width, int height) {
    GdkGeometry hints{};
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    gtk_window_set_geometry_hints(
        window, nullptr, &hints,
        static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

}  // namespace

ShellValue<Manifest> generated_context() {
    const auto text = embedded_resource("manifest.json");
    if (!text) {
        return unexpected(std::string("the manifest is missing from the program"));
    }
    return parse_manifest(*text);
}

GtkShell::GtkShell(ShellConfig config)
    : config_(std::move(config)),
      bundle_(config_.bundle ? config_.bundle : &embedded_bundle()),
      main_thread_(std::this_thread::get_id()),
      queue_(std::make_shared<MainQueue>()) {}

ShellValue<std::unique_ptr<GtkShell>> GtkShell::create(ShellConfig config) {
    // Wayland sessions are served through XWayland: capture and global keys need X11.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) {
        return unexpected(std::string("cannot open the display (is DISPLAY set?)"));
    }
    std::unique_ptr<GtkShell> shell(new GtkShell(std::move(config)));
    gdk_event_handler_set(&GtkShell::filter_event, shell.get(), nullptr);
    set_default_icons();
    shell->register_schemes();
    for (const auto& options : shell->config_.manifest.windows) {
        RETURN_IF_ERROR(shell->create_window_here(options));
    }
    return shell;
}

GtkShell::~GtkShell() {
    // GTK's own handler again: events reach the widgets as before the shell.
    gdk_event_handler_set(
        +[](GdkEvent* event, gpointer) { gtk_main_do_event(event); }, nullptr, nullptr);
    queue_->close();
    while (!windows_.empty()) {
        forget_window(windows_.begin()->second.get());
    }
    if (context_) {
        g_object_unref(context_);
    }
}

void GtkShell::set_run_event_handler(RunEventHandler handler) {
    run_event_handler_ = std::move(handler);
}

int GtkShell::run(SetupStep setup, RunEventHandler handler) {
    set_run_event_handler(std::move(handler));
    return run(std::move(setup));
}

int GtkShell::run(SetupStep setup) {
    running_ = true;
    loop_ended_ = false;
    post([this, setup = std::move(setup)] {
        if (setup) {
            if (auto done = setup(); !done) {
                log_error(
                    fmt::format("error while running Kestrova application: {}", done.error()));
                fmt::print(stderr, "error while running Kestrova application: {}\n", done.error());
                exit_code_ = 1;
                gtk_main_quit();
                return;
            }
        }
        RunEvent ready;
        ready.kind = RunEventKind::Ready;
        if (run_event_handler_) {
            run_event_handler_(ready);
        }
    });
    gtk_main();
    running_ = false;
    loop_ended_ = true;
    RunEvent exit;
    exit.kind = RunEventKind::Exit;
    exit.exit_code = exit_code_;
    if (run_event_handler_) {
        run_event_handler_(exit);
    }
    return exit_code_;
}

void GtkShell::request_exit(int code) {
    // Refused only when the loop has already ended, which is what was asked.
    (void)run_on_main([this, code] {
        RunEvent event;
        event.kind = RunEventKind::ExitRequested;
        event.exit_code = code;
        if (run_event_handler_) {
            run_event_handler_(event);
        }
        exit_code_ = code;
        if (running_ && gtk_main_level() > 0) {
            gtk_main_quit();
        }
    });
}

// ---- the main thread ----------------------------------------------------------------------

bool GtkShell::on_main_thread() const {
    return std::this_thread::get_id() == main_thread_;
}

ShellResult GtkShell::run_on_main(std::function<void()> task) {
    if (on_main_thread()) {
        task();
        return {};
    }
    if (loop_ended_) {
        return unexpected(std::string("the event loop has ended"));
    }
    post(std::move(task));
    return {};
}

ShellResult GtkShell::run_after(std::chrono::milliseconds delay, std::function<void()> task) {
    if (loop_ended_) {
        return unexpected(std::string("the event loop has ended"));
    }
    // When it fires, the task joins the main thread's queue, which drops it once the shell is
    // gone.
    struct Timer {
        std::shared_ptr<MainQueue> queue;
        std::function<void()> task;
    };
    auto* timer = new Timer{queue_, std::move(task)};
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        [](gpointer data) -> gboolean {
            auto* fired = static_cast<Timer*>(data);
            fired->queue->post(std::move(fired->task));
            return G_SOURCE_REMOVE;
        },
        timer, [](gpointer data) { delete static_cast<Timer*>(data); });
    return {};
}

void GtkShell::post(std::function<void()> task) {
    queue_->post(std::move(task));
}

template <typename R>
R GtkShell::call_on_main(std::function<R()> task) {
    if (on_main_thread()) {
        return task();
    }
    auto answer = call_and_wait(
        [this](std::function<void()> posted) {
            post(std::move(posted));
            return true;
        },
        std::move(task), config_.main_thread_wait);
    if (!answer) {
        return unexpected(std::string("the main thread did not answer in time"));
    }
    return std::move(*answer);
}

// ---- windows ------------------------------------------------------------------------------

GtkShell::Window* GtkShell::find(const std::string& label) const {
    const auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second.get();
}

ShellResult GtkShell::with_window(const std::string& label,
                                  std::function<ShellResult(Window&)> action) {
    return call_on_main<ShellResult>([this, label, action = std::move(action)]() -> ShellResult {
        Window* window = find(label);
        if (!window) {
            return unexpected(no_window(label));
        }
        return action(*window);
    });
}

ShellResult GtkShell::create_window(const WindowOptions& options) {
    return call_on_main<ShellResult>([this, options] { return create_window_here(options); });
}

ShellResult GtkShell::create_window_here(const WindowOptions& options) {
    if (options.label.empty()) {
        return unexpected(std::string("a window needs a label"));
    }
    if (find(options.label)) {
        return unexpected(
            fmt::format("a window with the label \"{}\" already exists", options.label));
    }
    auto record = std::make_unique<Window>();
    Window* window = record.get();
    window->shell = this;
    window->label = options.label;
    window->options = options;

    // A popup is what GTK calls an override-redirect window.
    window->window = gtk_window_new(options.overlay ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
    GtkWindow* gtk = GTK_WINDOW(window->window);
    gtk_window_set_title(gtk, options.title.c_str());
    gtk_window_set_default_size(gtk, static_cast<int>(options.width),
                                static_cast<int>(options.height));
    if (options.min_width || options.min_height) {
        GdkGeometry hints{};
        hints.min_width = static_cast<int>(options.min_width.value_or(0));
        hints.min_height = static_cast<int>(options.min_height.value_or(0));
        gtk_window_set_geometry_hints(gtk, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_decorated(gtk, options.decorations);
    gtk_window_set_keep_above(gtk, options.always_on_top);
    gtk_window_set_skip_taskbar_hint(gtk, options.skip_taskbar);
    gtk_window_set_skip_pager_hint(gtk, options.skip_taskbar);
    if (!options.resizable) {
        fix_window_size(gtk, static_cast<int>(options.width), static_cast<int>(options.height));
    }
    gtk_window_set_focus_on_map(gtk, options.focus);
    gtk_window_set_accept_focus(gtk, options.focus);
    if (options.x && options.y) {
        gtk_window_move(gtk, static_cast<int>(*options.x), static_cast<int>(*options.y));
    }
    if (options.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(window->window);
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
            gtk_widget_set_visual(window->window, visual);
        }
        gtk_widget_set_app_paintable(window->window, TRUE);
    }

    g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
    g_autoptr(WebKitUserScript) script = webkit_user_script_new(
        runtime_script(options.label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    // A hidden window's view waits in its off-screen parking window and moves into the real
    // window when shown. With accelerated compositing that move throws away the view's surface,
    // and the window shows an empty page until WebKit draws a new frame (up to a few hundred
    // milliseconds for a full-screen overlay); drawn without it, the view keeps what it painted
    // while parked and the window opens with the page already on it. The settings go in with
    // the view: a view that joins a running web process has its page made at once.
    g_autoptr(WebKitSettings) settings = webkit_settings_new_with_settings(
        "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
    // Every page is the bundle's own: one web process serves them all, as a browser serves the
    // windows of one site, instead of one process (and its copy of the engine) per window: a
    // new view is related to one the shell already has, and brings its web context along.
    window->view = windows_.empty()
                       ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                                      "settings", settings, "user-content-manager",
                                                      content, nullptr))
                       : WEBKIT_WEB_VIEW(g_object_new(
                             WEBKIT_TYPE_WEB_VIEW, "related-view", windows_.begin()->second->view,
                             "settings", settings, "user-content-manager", content, nullptr));
    if (options.transparent) {
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(window->view, &clear);
    }
    connect_view_signals(*window);
    if (options.overlay) {
        pass_stray_pointer_input(*window);
    }
    gtk_widget_show(GTK_WIDGET(window->view));
    window->parking = gtk_offscreen_window_new();
    place_view(*window, options.visible);
    g_signal_connect(window->window, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         auto* w = static_cast<Window*>(data);
                         return w->shell->report_close_request(*w) ? TRUE : FALSE;
                     }),
                     window);

    webkit_web_view_load_uri(window->view, page_address(options.url).c_str());
    windows_.emplace(options.label, std::move(record));
    if (options.visible) {
        gtk_widget_show(window->window);
    }
    return {};
}

// Moves the view into the window (shown) or into the off-screen window (hidden), keeping the
// size the page lays itself out for. A hidden overlay's page waits at one pixel instead, so
// that it holds no full-screen buffers at rest; it gets its window's size once a session's
// picture is on the screen (unfold_parked_view), before the page paints that session.
void GtkShell::place_view(Window& window, bool shown) {
    GtkWidget* view = GTK_WIDGET(window.view);
    GtkWidget* target = shown ? window.window : window.parking;
    GtkWidget* parent = gtk_widget_get_parent(view);
    if (parent == target) {
        return;
    }
    if (!shown) {
        int width = 1;
        int height = 1;
        if (!window.options.overlay) {
            gtk_window_get_size(GTK_WINDOW(window.window), &width, &height);
        }
        gtk_widget_set_size_request(window.parking, width, height);
    }
    g_object_ref(view);
    if (parent) {
        gtk_container_remove(GTK_CONTAINER(parent), view);
    }
    gtk_container_add(GTK_CONTAINER(target), view);
    g_object_unref(view);
    if (!shown) {
        gtk_widget_show(window.parking);
    }
}

// A parked view laid out at its window's size.
void GtkShell::unfold_parked_view(Window& window) {
    if (gtk_widget_get_parent(GTK_WIDGET(window.view)) != window.parking) {
        return;
    }
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(window.window), &width, &height);
    gtk_widget_set_size_request(window.parking, width, height);
}

// Answers whether the close must be stopped: when the run-event handler prevents it the window
// stays; otherwise the shell forgets the window and GTK destroys it.
bool GtkShell::report_close_request(Window& window) {
    RunEvent event;
    event.kind = RunEventKind::WindowCloseRequested;
    event.label = window.label;
    report(event);
    if (event.prevent) {
        return true;
    }
    forget_window(&window);
    return true;
}

void GtkShell::report(RunEvent& event) {
    if (run_event_handler_) {
        run_event_handler_(event);
    }
}

void GtkShell::lose_page(Window& window, const std::string& reason) {
    log_error("[shell] the page of \"{}\" stopped: {}", window.label, reason);
    if (window.options.overlay && gtk_widget_get_visible(window.window)) {
        hide_overlay(window);
        place_view(window, false);
    }
    RunEvent event;
    event.kind = RunEventKind::PageLost;
    event.label = window.label;
    event.reason = reason;
    report(event);
    // Loaded again once the signal that told of the loss has returned; a window closed
    // meanwhile is not.
    post([this, label = window.label] {
        if (Window* lost = find(label)) {
            webkit_web_view_load_uri(lost->view, page_address(lost->options.url).c_str());
        }
    });
}

void GtkShell::forget_window(Window* window) {
    const auto found = windows_.find(window->label);
    if (found == windows_.end()) {
        return;
    }
    std::unique_ptr<Window> record = std::move(found->second);
    windows_.erase(found);
    stop_heartbeat(*record);
    drop_overlay_picture(*record);
    gtk_widget_destroy(record->window);
    gtk_widget_destroy(record->parking);
}

bool GtkShell::window_exists(const std::string& label) {
    const auto exists = call_on_main<ShellValue<bool>>(
        [this, label] { return ShellValue<bool>(find(label) != nullptr); });
    return exists && *exists;
}

ShellResult GtkShell::show_window(const std::string& label) {
    return with_window(label, [this](Window& w) -> ShellResult {
        if (hold_back(w, w.held_back.show)) {
            return {};
        }
        place_view(w, true);
        gtk_widget_show(w.window);
        if (w.options.focus) {
            gtk_window_present(GTK_WINDOW(w.window));
        } else if (GdkWindow* gdk = gtk_widget_get_window(w.window)) {
            // Presenting focuses the window, and without a window manager GDK sets the input
            // focus itself whatever the window accepts: a window that takes no focus is only
            // raised.
            gdk_window_raise(gdk);
        }
        return {};
    });
}

ShellResult GtkShell::hide_window(const std::string& label) {
    return with_window(label, [this](Window& w) -> ShellResult {
        if (w.options.overlay) {
            hide_overlay(w);
        } else {
            // Hidden after the requests held back: they are not carried out later.
            w.held_back = {};
            gtk_widget_hide(w.window);
        }
        place_view(w, false);
        return {};
    });
}

ShellResult GtkShell::focus_window(const std::string& label) {
    return with_window(label, [this](Window& w) -> ShellResult {
        if (hold_back(w, w.held_back.focus)) {
            return {};
        }
        gtk_window_present(GTK_WINDOW(w.window));
        return {};
    });
}

ShellResult GtkShell::minimize_window(const std::string& label) {
    return with_window(label, [](Window& w) -> ShellResult {
        gtk_window_iconify(GTK_WINDOW(w.window));
        return {};
    });
}

ShellResult GtkShell::unminimize_window(const std::string& label) {
    return with_window(label, [this](Window& w) -> ShellResult {
        if (hold_back(w, w.held_back.unminimize)) {
            return {};
        }
        gtk_window_deiconify(GTK_WINDOW(w.window));
        return {};
    });
}

ShellResult GtkShell::toggle_maximize_window(const std::string& label) {
    return with_window(label, [](Window& w) -> ShellResult {
        GtkWindow* gtk = GTK_WINDOW(w.window);
        if (gtk_window_is_maximized(gtk)) {
            gtk_window_unmaximize(gtk);
        } else {
            gtk_window_maximize(gtk);
        }
        return {};
    });
}

ShellResult GtkShell::close_window(const std::string& label) {
    return with_window(label, [this](Window& w) -> ShellResult {
        forget_window(&w);
        return {};
    });
}

ShellResult GtkShell::set_window_size_physical(const std::string& label, uint32_t width,
                                               uint32_t height) {
    return with_window(label, [width, height](Window& w) -> ShellResult {
        const int scale = std::max(1, gtk_widget_get_scale_factor(w.window));
        const int logical_width = std::max(1, static_cast<int>(width) / scale);
        const int logical_height = std::max(1, static_cast<int>(height) / scale);
        gtk_window_resize(GTK_WINDOW(w.window), logical_width, logical_height);
        if (!w.options.resizable) {
            fix_window_size(GTK_WINDOW(w.window), logical_width, logical_height);
        }
        if (!gtk_widget_get_visible(w.window) && !w.options.overlay) {
            gtk_widget_set_size_request(w.parking, logical_width, logical_height);
        }
        return {};
    });
}

ShellResult GtkShell::set_window_position_physical(const std::string& label, int32_t x, int32_t y) {
    return with_window(label, [x, y](Window& w) -> ShellResult {
        const int scale = std::max(1, gtk_widget_get_scale_factor(w.window));
        gtk_window_move(GTK_WINDOW(w.window), x / scale, y / scale);
        return {};
    });
}

ShellResult GtkShell::set_window_ring_shape(const std::string& label, uint32_t thickness) {
    return with_window(label, [thickness](Window& w) -> ShellResult {
        if (w.ring == 0) {
            // The X window gets its shape when it is made, and again whenever its size changes:
            // a shape is a list of rectangles in window coordinates and does not follow a resize.
            g_signal_connect_after(
                w.window, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                    GdkWindow* gdk = gtk_widget_get_window(widget);
                    apply_ring_shape(*static_cast<Window*>(data), gdk_window_get_width(gdk),
                                     gdk_window_get_height(gdk));
                }),
                &w);
            g_signal_connect(
                w.window, "configure-event",
                G_CALLBACK(+[](GtkWidget*, GdkEventConfigure* event, gpointer data) -> gboolean {
                    apply_ring_shape(*static_cast<Window*>(data), event->width, event->height);
                    return FALSE;
                }),
                &w);
        }
        w.ring = thickness;
        if (GdkWindow* gdk = gtk_widget_get_window(w.window)) {
            apply_ring_shape(w, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
        }
        return {};
    });
}

// Sizes are the GDK window's (logical pixels); GDK scales the shapes to physical pixels itself.
void GtkShell::apply_ring_shape(Window& window, int width, int height) {
    GdkWindow* gdk = gtk_widget_get_window(window.window);
    if (!gdk || window.ring == 0) {
        return;
    }
    const auto scale = static_cast<uint32_t>(std::max(1, gdk_window_get_scale_factor(gdk)));
    const int ring = static_cast<int>((window.ring + scale - 1) / scale);
    const cairo_rectangle_int_t outer{0, 0, width, height};
    cairo_region_t* shape = cairo_region_create_rectangle(&outer);
    if (width > 2 * ring && height > 2 * ring) {
        const cairo_rectangle_int_t inner{ring, ring, width - 2 * ring, height - 2 * ring};
        cairo_region_subtract_rectangle(shape, &inner);
    }
    cairo_region_t* no_input = cairo_region_create();
    gdk_window_shape_combine_region(gdk, shape, 0, 0);
    gdk_window_input_shape_combine_region(gdk, no_input, 0, 0);
    cairo_region_destroy(no_input);
    cairo_region_destroy(shape);
}

ShellValue<bool> GtkShell::window_visible(const std::string& label) {
    return call_on_main<ShellValue<bool>>([this, label]() -> ShellValue<bool> {
        Window* w = find(label);
        if (!w) {
            return unexpected(no_window(label));
        }
        return static_cast<bool>(gtk_widget_get_visible(w->window));
    });
}

ShellValue<double> GtkShell::window_scale_factor(const std::string& label) {
    return call_on_main<ShellValue<double>>([this, label]() -> ShellValue<double> {
        Window* w = find(label);
        if (!w) {
            return unexpected(no_window(label));
        }
        return static_cast<double>(gtk_widget_get_scale_factor(w->window));
    });
}

ShellValue<std::optional<ShellMonitor>> GtkShell::primary_monitor() {
    using Answer = ShellValue<std::optional<ShellMonitor>>;
    return call_on_main<Answer>([]() -> Answer {
        GdkDisplay* display = gdk_display_get_default();
        if (!display) {
            return std::optional<ShellMonitor>();
        }
        GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
        if (!monitor) {
            monitor = gdk_display_get_monitor_at_point(display, 0, 0);
        }
        if (!monitor && gdk_display_get_n_monitors(display) > 0) {
            monitor = gdk_display_get_monitor(display, 0);
        }
        if (!monitor) {
            return std::optional<ShellMonitor>();
        }
        const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
        auto physical = [scale](const GdkRectangle& r) {
            return PhysicalArea{r.x * scale, r.y * scale, static_cast<uint32_t>(r.width * scale),
                                static_cast<uint32_t>(r.height * scale)};
        };
        GdkRectangle bounds{};
        GdkRectangle work{};
        gdk_monitor_get_geometry(monitor, &bounds);
        gdk_monitor_get_workarea(monitor, &work);
        ShellMonitor result;
        const char* model = gdk_monitor_get_model(monitor);
        result.name = model ? model : "";
        result.bounds = physical(bounds);
        result.work_area = physical(work);
        result.scale_factor = scale;
        return std::optional<ShellMonitor>(result);
    });
}

WebKitWebView* GtkShell::web_view(const std::string& label) const {
    Window* w = find(label);
    return w ? w->view : nullptr;
}

GtkWidget* GtkShell::gtk_window(const std::string& label) const {
    Window* w = find(label);
    return w ? w->window : nullptr;
}

// ---- events -------------------------------------------------------------------------------

namespace {

// Payload texts travel to the page as GLib strings, which must be UTF-8: text that is not is
// replaced rather than thrown over the caller's thread.
std::string payload_text(const nlohmann::ordered_json& payload) {
    return payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

ShellResult GtkShell::emit(const std::string& event, const nlohmann::ordered_json& payload) {
    if (!is_valid_utf8(event)) {
        return unexpected(std::string("an event name must be UTF-8 text"));
    }
    return run_on_main([this, event, text = payload_text(payload)] {
        for (auto& [label, window] : windows_) {
            deliver_event(*window, event, text);
        }
    });
}

ShellResult GtkShell::emit_to(const std::string& label, const std::string& event,
                              const nlohmann::ordered_json& payload) {
    if (!is_valid_utf8(event)) {
        return unexpected(std::string("an event name must be UTF-8 text"));
    }
    return run_on_main([this, label, event, text = payload_text(payload)] {
        if (Window* window = find(label)) {
            deliver_event(*window, event, text);
        }
    });
}

// The name and the payload travel as arguments of the called function, never as script text.
void GtkShell::deliver_event(Window& window, const std::string& event, const std::string& payload) {
    bool listened = false;
    for (const auto& [id, name] : window.listeners) {
        listened = listened || name == event;
    }
    if (!listened) {
        return;
    }
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&arguments, "{sv}", "event", g_variant_new_string(event.c_str()));
    g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(payload.c_str()));
    static constexpr const char* kDeliver =
        "if (window.__KESTROVA__ && window.__KESTROVA__.__deliver) {"
        " window.__KESTROVA__.__deliver(event, payload); }";
    webkit_web_view_call_async_javascript_function(window.view, kDeliver, -1,
                                                   g_variant_builder_end(&arguments), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
}

}  // namespace kestrova
