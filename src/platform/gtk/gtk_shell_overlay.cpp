// Full-screen overlays: brought above every window and given the keyboard and the pointer.
//
// An overlay is an override-redirect window: no window manager stacks, frames or focuses it,
// so one that keeps full-screen windows in a layer of their own cannot put it behind them. Its
// input comes from grabs of the keyboard and the pointer instead of the manager's focus. The
// grabs fail while another program holds one (a menu is open, or a key that a global shortcut
// grabbed is still down), and a window raised later can cover it: each attempt raises the
// window, checks that nothing viewable lies above it and grabs, and a failed one is tried again
// shortly until the caller's limit has passed.

#include <gdk/gdkx.h>

#include <fmt/format.h>

#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/gtk_shell_window.h"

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

// One attempt: the window raised, nothing above it, keyboard and pointer grabbed.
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
    const GdkGrabStatus grabbed =
        gdk_seat_grab(seat, gdk, GDK_SEAT_CAPABILITY_ALL, TRUE, nullptr, nullptr, nullptr, nullptr);
    if (grabbed != GDK_GRAB_SUCCESS) {
        return unexpected(grab_failure(grabbed));
    }
    window.holds_input = true;
    return {};
}

void GtkShell::show_overlay(const std::string& label, std::chrono::milliseconds limit,
                            std::function<void(ShellResult)> done) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto shown = run_on_main([this, label, deadline, done] {
        Window* window = find(label);
        if (!window) {
            done(unexpected(fmt::format("no window with the label \"{}\"", label)));
            return;
        }
        place_view(*window, true);
        gtk_widget_show(window->window);
        // Keys come through the grab to the window, which hands them to the page.
        gtk_widget_grab_focus(GTK_WIDGET(window->view));
        try_overlay_in_front(label, deadline, done);
    });
    if (!shown) {
        done(unexpected(shown.error()));
    }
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

void GtkShell::hide_overlay(Window& window) {
    GdkDisplay* display = gtk_widget_get_display(window.window);
    if (window.holds_input) {
        gdk_seat_ungrab(gdk_display_get_default_seat(display));
        window.holds_input = false;
    }
    gtk_widget_hide(window.window);
    // Off the screen when this returns: a grab of the screen made next does not see it.
    gdk_display_sync(display);
}

}  // namespace kestrova
