// Full-screen overlays: brought above every window and given the keyboard and the pointer.
//
// An overlay is an override-redirect window: no window manager stacks, frames or focuses it,
// so one that keeps full-screen windows in a layer of their own cannot put it behind them. Its
// input comes from grabs of the keyboard and the pointer instead of the manager's focus. The
// grabs fail while another program holds one (a menu is open, or a key that a global shortcut
// grabbed is still down), and a window raised later can cover it: each attempt raises the
// window, checks that nothing viewable lies above it and grabs, and a failed one is tried again
// shortly until the caller's limit has passed.
//
// An overlay can come up before its page has painted: the window then draws a picture it was
// given (the page's first look) natively, the page goes on painting in its parking window, and
// when the page is shown it takes the picture's place. Keys and pointer input that arrive while
// the picture is up are kept and handed to the page then, so a press made at once is not lost.

#include <gdk/gdkx.h>

#include <algorithm>
#include <functional>
#include <utility>

#include <fmt/format.h>

#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/gtk_shell_window.h"
#include "system/log.h"

// Last: Xlib defines macros (None, Status) that clash with the headers above.
#include <X11/Xlib.h>

namespace kestrova {
namespace {

constexpr std::chrono::milliseconds kRetryInterval{5};

// Whether a viewable window lies above `window` among the root's children; an X error (a
// child gone meanwhile) counts as not covering.
bool covered(GdkWindow* window) {
    GdkDisplay* gdk_display = gdk_window_get_display(window);
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
    const ::Window own = GDK_WINDOW_XID(window);
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    gdk_x11_display_error_trap_push(gdk_display);
    bool above = false;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        // Bottom first: the windows after our own lie above it.
        bool past_own = false;
        for (unsigned i = 0; i < count && !above; ++i) {
            if (children[i] == own) {
                past_own = true;
                continue;
            }
            XWindowAttributes attributes{};
            above = past_own && XGetWindowAttributes(display, children[i], &attributes) &&
                    attributes.map_state == IsViewable;
        }
        if (children) {
            XFree(children);
        }
    }
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    return above;
}

// The picture a window draws, and the surface over its pixels.
struct DrawnPicture {
    OverlayPicture picture;
    cairo_surface_t* surface = nullptr;
    std::function<void()> first_drawn;  // called once, after the first drawing

    DrawnPicture(OverlayPicture given, std::function<void()> after_first_drawing)
        : picture(std::move(given)), first_drawn(std::move(after_first_drawing)) {
        // cairo only reads from a source surface.
        auto* pixels =
            reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(picture.pixels->data()));
        const int width = static_cast<int>(picture.width);
        surface = cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_RGB24, width,
                                                      static_cast<int>(picture.height), width * 4);
    }
    ~DrawnPicture() { cairo_surface_destroy(surface); }
    DrawnPicture(const DrawnPicture&) = delete;
    DrawnPicture& operator=(const DrawnPicture&) = delete;
};

bool picture_is_whole(const OverlayPicture& picture) {
    return picture.width > 0 && picture.height > 0 && picture.width <= 32767 &&
           picture.height <= 32767 && picture.pixels &&
           picture.pixels->size() == size_t{picture.width} * picture.height;
}

// The picture's pixels are the screen's own: stretched over the window, at its scale they fall
// one on one.
gboolean draw_picture(GtkWidget* widget, cairo_t* cr, gpointer data) {
    auto* drawn = static_cast<DrawnPicture*>(data);
    cairo_scale(cr, gtk_widget_get_allocated_width(widget) / double(drawn->picture.width),
                gtk_widget_get_allocated_height(widget) / double(drawn->picture.height));
    cairo_set_source_surface(cr, drawn->surface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    if (auto first_drawn = std::exchange(drawn->first_drawn, nullptr)) {
        first_drawn();
    }
    return TRUE;
}

// The page's cursor over the selection area, so that the hand-over does not change it.
void set_crosshair(GtkWidget* widget, gpointer) {
    GdkWindow* window = gtk_widget_get_window(widget);
    g_autoptr(GdkCursor) cursor =
        gdk_cursor_new_from_name(gdk_window_get_display(window), "crosshair");
    gdk_window_set_cursor(window, cursor);
}

GtkWidget* picture_widget(OverlayPicture picture, std::function<void()> after_first_drawing) {
    GtkWidget* area = gtk_drawing_area_new();
    g_signal_connect_data(
        area, "draw", G_CALLBACK(draw_picture),
        new DrawnPicture(std::move(picture), std::move(after_first_drawing)),
        +[](gpointer data, GClosure*) { delete static_cast<DrawnPicture*>(data); },
        GConnectFlags(0));
    g_signal_connect(area, "realize", G_CALLBACK(set_crosshair), nullptr);
    gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                    GDK_POINTER_MOTION_MASK | GDK_SCROLL_MASK |
                                    GDK_SMOOTH_SCROLL_MASK);
    gtk_widget_show(area);
    return area;
}

// The picture off the window; the input kept for the page stays kept.
void remove_picture(GtkShell::Window& window) {
    if (!window.picture) {
        return;
    }
    g_signal_handler_disconnect(window.window, window.holding_input);
    window.holding_input = 0;
    gtk_widget_destroy(window.picture);
    window.picture = nullptr;
}

// Hands `event` to the page, as if it had come to the page's own window; the window's origin
// is the page's.
void hand_to_page(GtkShell::Window& window, GdkEvent* event) {
    GtkWidget* view = GTK_WIDGET(window.view);
    GdkWindow* target = gtk_widget_get_window(view);
    if (target && event->any.window != target) {
        g_clear_object(&event->any.window);
        event->any.window = GDK_WINDOW(g_object_ref(target));
    }
    gtk_widget_event(view, event);
}

// Hands the kept input to the page, as if it had been on screen when the input came.
void replay_held_input(GtkShell::Window& window) {
    std::vector<GdkEvent*> held;
    held.swap(window.held_input);
    for (GdkEvent* event : held) {
        hand_to_page(window, event);
        gdk_event_free(event);
    }
}

bool is_pointer_input(const GdkEvent* event) {
    switch (event->type) {
        case GDK_BUTTON_PRESS:
        case GDK_2BUTTON_PRESS:
        case GDK_3BUTTON_PRESS:
        case GDK_BUTTON_RELEASE:
        case GDK_MOTION_NOTIFY:
        case GDK_SCROLL:
            return true;
        default:
            return false;
    }
}

// Keeps the input meant for the page while its picture stands in for it.
gboolean hold_input(GtkWidget*, GdkEvent* event, gpointer data) {
    if (event->type != GDK_KEY_PRESS && event->type != GDK_KEY_RELEASE &&
        !is_pointer_input(event)) {
        return FALSE;
    }
    static_cast<GtkShell::Window*>(data)->held_input.push_back(gdk_event_copy(event));
    return TRUE;
}

// Pointer input on the window itself, not on the page: the page's own events, unhandled and
// passed up to the window, are left alone.
gboolean pass_to_page(GtkWidget*, GdkEvent* event, gpointer data) {
    auto& window = *static_cast<GtkShell::Window*>(data);
    if (window.picture || !is_pointer_input(event) ||
        event->any.window != gtk_widget_get_window(window.window)) {
        return FALSE;
    }
    GdkEvent* copy = gdk_event_copy(event);
    hand_to_page(window, copy);
    gdk_event_free(copy);
    return TRUE;
}

std::string grab_failure(GdkGrabStatus status) {
    switch (status) {
        case GDK_GRAB_ALREADY_GRABBED:
            return "another program holds the keyboard or the pointer";
        case GDK_GRAB_NOT_VIEWABLE:
            return "the overlay is not on screen yet";
        case GDK_GRAB_FROZEN:
            return "the keyboard or the pointer is frozen by another program";
        default:
            return fmt::format("the keyboard and the pointer could not be taken (status {})",
                               static_cast<int>(status));
    }
}

}  // namespace

// One attempt: the window raised, nothing above it, keyboard and pointer grabbed. The keyboard
// reports to the overlay alone, whichever window has the focus (one of the program's own
// included), and the focus stays where it is, so that it is back where the user left it once
// the overlay lets go; the pointer reports to the window under it as usual.
ShellResult GtkShell::bring_overlay_in_front(Window& window) {
    GdkWindow* gdk = gtk_widget_get_window(window.window);
    if (!gdk || !gdk_window_is_viewable(gdk)) {
        return unexpected(std::string("the overlay is not on screen yet"));
    }
    gdk_window_raise(gdk);
    if (covered(gdk)) {
        return unexpected(std::string("another window stays above the overlay"));
    }
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
    GdkGrabStatus grabbed = gdk_seat_grab(seat, gdk, GDK_SEAT_CAPABILITY_ALL_POINTING, TRUE,
                                          nullptr, nullptr, nullptr, nullptr);
    if (grabbed == GDK_GRAB_SUCCESS) {
        grabbed = gdk_seat_grab(seat, gdk, GDK_SEAT_CAPABILITY_KEYBOARD, FALSE, nullptr, nullptr,
                                nullptr, nullptr);
        if (grabbed != GDK_GRAB_SUCCESS) {
            gdk_seat_ungrab(seat);
        }
    }
    if (grabbed != GDK_GRAB_SUCCESS) {
        return unexpected(grab_failure(grabbed));
    }
    window.holds_input = true;
    return {};
}

// Finds the overlay, puts it on the screen with `put_on_screen` and brings it in front.
void GtkShell::bring_up_overlay(const std::string& label, std::chrono::milliseconds limit,
                                const std::function<void(ShellResult)>& done,
                                const std::function<ShellResult(Window&)>& put_on_screen) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto shown = run_on_main([this, label, deadline, done, put_on_screen] {
        Window* window = find(label);
        if (!window) {
            done(unexpected(fmt::format("no window with the label \"{}\"", label)));
            return;
        }
        if (auto put = put_on_screen(*window); !put) {
            done(put);
            return;
        }
        try_overlay_in_front(label, deadline, done);
    });
    if (!shown) {
        done(unexpected(shown.error()));
    }
}

void GtkShell::show_overlay(const std::string& label, std::chrono::milliseconds limit,
                            std::function<void(ShellResult)> done) {
    bring_up_overlay(label, limit, done, [this](Window& window) -> ShellResult {
        // From the take-over on the page is watched: it only waits for the user then, so a
        // page that does not answer is stuck. Before it, the native picture answers Escape
        // and the session's come-up limit bounds a page that never comes.
        start_heartbeat(window);
        remove_picture(window);
        place_view(window, true);
        gtk_widget_show(window.window);
        // Keys come through the grab to the window, which hands them to the page.
        gtk_widget_grab_focus(GTK_WIDGET(window.view));
        replay_held_input(window);
        return {};
    });
}

void GtkShell::present_overlay(const std::string& label, OverlayPicture picture,
                               std::chrono::milliseconds limit,
                               std::function<void(ShellResult)> done) {
    if (!picture_is_whole(picture)) {
        done(unexpected(std::string("the overlay's picture does not fill its size")));
        return;
    }
    bring_up_overlay(
        label, limit, done, [picture = std::move(picture)](Window& window) -> ShellResult {
            if (gtk_widget_get_parent(GTK_WIDGET(window.view)) != window.window) {
                drop_overlay_picture(window);
                // The parked page is laid out at the window's size once the picture is drawn,
                // on a later turn of the loop: made at once, the layout would hold it back.
                window.picture =
                    picture_widget(picture, [shell = window.shell, label = window.label] {
                        shell->post([shell, label] {
                            if (Window* parked = shell->find(label)) {
                                unfold_parked_view(*parked);
                            }
                        });
                    });
                gtk_container_add(GTK_CONTAINER(window.window), window.picture);
                window.holding_input =
                    g_signal_connect(window.window, "event", G_CALLBACK(hold_input), &window);
            }
            gtk_widget_show(window.window);
            return {};
        });
}

void GtkShell::try_overlay_in_front(const std::string& label,
                                    std::chrono::steady_clock::time_point deadline,
                                    const std::function<void(ShellResult)>& done) {
    Window* window = find(label);
    if (!window || !gtk_widget_get_visible(window->window)) {
        done(unexpected(std::string("the overlay was hidden before it came up")));
        return;
    }
    auto attempt = bring_overlay_in_front(*window);
    if (attempt || std::chrono::steady_clock::now() >= deadline) {
        done(attempt);
        return;
    }
    const auto retried = run_after(kRetryInterval, [this, label, deadline, done] {
        try_overlay_in_front(label, deadline, done);
    });
    if (!retried) {
        done(unexpected(retried.error()));
    }
}

void GtkShell::pass_stray_pointer_input(Window& window) {
    g_signal_connect(window.window, "event", G_CALLBACK(pass_to_page), &window);
}

void GtkShell::drop_overlay_picture(Window& window) {
    remove_picture(window);
    for (GdkEvent* event : window.held_input) {
        gdk_event_free(event);
    }
    window.held_input.clear();
}

void GtkShell::hide_overlay(Window& window) {
    stop_heartbeat(window);
    drop_overlay_picture(window);
    GdkDisplay* display = gtk_widget_get_display(window.window);
    if (window.holds_input) {
        gdk_seat_ungrab(gdk_display_get_default_seat(display));
        window.holds_input = false;
    }
    gtk_widget_hide(window.window);
    // Off the screen when this returns: a grab of the screen made next does not see it.
    gdk_display_sync(display);
    if (!overlay_up()) {
        carry_out_held_back();
    }
}

bool GtkShell::overlay_up() const {
    return std::any_of(windows_.begin(), windows_.end(), [](const auto& entry) {
        return entry.second->options.overlay && gtk_widget_get_visible(entry.second->window);
    });
}

bool GtkShell::hold_back(const Window& window, bool& noted) const {
    if (window.options.overlay || !overlay_up()) {
        return false;
    }
    noted = true;
    return true;
}

void GtkShell::carry_out_held_back() {
    std::vector<std::pair<std::string, Window::HeldBack>> waiting;
    for (auto& [label, window] : windows_) {
        const Window::HeldBack held = std::exchange(window->held_back, {});
        if (held.show || held.unminimize || held.focus) {
            waiting.emplace_back(label, held);
        }
    }
    // In the order the program asks a window to come back: shown, un-minimised, focused.
    for (const auto& [label, held] : waiting) {
        if (held.show) {
            (void)show_window(label);
        }
        if (held.unminimize) {
            (void)unminimize_window(label);
        }
        if (held.focus) {
            (void)focus_window(label);
        }
    }
}

void GtkShell::dismiss_overlay(Window& window) {
    const std::string label = window.label;
    hide_overlay(window);
    place_view(window, false);
    RunEvent event;
    event.kind = RunEventKind::OverlayDismissed;
    event.label = label;
    report(event);
}

// Every event passes here before GTK's own handling: Escape and a right click on an overlay
// that is up dismiss it, whatever its page does, so a page that is stuck, still loading or gone
// can never keep the keyboard and the pointer.
void GtkShell::filter_event(GdkEvent* event, void* data) {
    auto* shell = static_cast<GtkShell*>(data);
    const bool escape = event->type == GDK_KEY_PRESS && event->key.keyval == GDK_KEY_Escape;
    const bool right_click = event->type == GDK_BUTTON_PRESS && event->button.button == 3;
    if ((escape || right_click) && event->any.window) {
        GdkWindow* toplevel = gdk_window_get_toplevel(event->any.window);
        for (const auto& [label, window] : shell->windows_) {
            if (window->options.overlay && gtk_widget_get_visible(window->window) &&
                gtk_widget_get_window(window->window) == toplevel) {
                shell->dismiss_overlay(*window);
                return;
            }
        }
    }
    gtk_main_do_event(event);
}

// ---- the page's answers while an overlay holds the input ----------------------------------

namespace {

constexpr std::chrono::milliseconds kHeartbeatInterval{250};
// A page that has not answered a question for this long while its overlay holds the keyboard
// and the pointer is taken for stuck: the input is let go within three seconds. Time during
// which the machine had no CPU to spare does not count: a page starved of it is slow, not
// stuck, and the native Escape ends its session meanwhile.
constexpr std::chrono::milliseconds kPageAnswerLimit{2500};

struct HeartbeatQuestion {
    GCancellable* token;
    GtkShell::Window* window;
};

void heartbeat_answered(GObject* view, GAsyncResult* result, gpointer data) {
    auto* question = static_cast<HeartbeatQuestion*>(data);
    g_autoptr(GError) error = nullptr;
    g_autoptr(JSCValue) value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    // A cancelled question belongs to a check that has stopped: its window may be gone.
    if (!g_cancellable_is_cancelled(question->token)) {
        question->window->asked.reset();
    }
    g_object_unref(question->token);
    delete question;
}

}  // namespace

void GtkShell::start_heartbeat(Window& window) {
    if (window.heartbeat) {
        return;
    }
    window.heartbeat_question = g_cancellable_new();
    window.asked.reset();
    window.heartbeat = g_timeout_add(
        static_cast<guint>(kHeartbeatInterval.count()),
        +[](gpointer data) -> gboolean {
            auto* w = static_cast<Window*>(data);
            if (w->asked && w->asked->passed(kPageAnswerLimit)) {
                log_error("[shell] the page of \"{}\" stopped answering; ending it", w->label);
                w->heartbeat = 0;
                // Reported as a lost page once its web process has ended.
                webkit_web_view_terminate_web_process(w->view);
                return G_SOURCE_REMOVE;
            }
            if (!w->asked) {
                w->asked.emplace();
                webkit_web_view_evaluate_javascript(
                    w->view, "0", -1, nullptr, nullptr, nullptr, heartbeat_answered,
                    new HeartbeatQuestion{G_CANCELLABLE(g_object_ref(w->heartbeat_question)), w});
            }
            return G_SOURCE_CONTINUE;
        },
        &window);
}

void GtkShell::stop_heartbeat(Window& window) {
    if (window.heartbeat) {
        g_source_remove(window.heartbeat);
        window.heartbeat = 0;
    }
    if (window.heartbeat_question) {
        g_cancellable_cancel(window.heartbeat_question);
        g_clear_object(&window.heartbeat_question);
    }
    window.asked.reset();
}

}  // namespace kestrova
