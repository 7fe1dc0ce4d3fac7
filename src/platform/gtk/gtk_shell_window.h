#pragma once
// GtkShell's record of one window (internal to the shell's sources).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/gtk_shell.h"
#include "system/cpu_pressure.h"

namespace kestrova {

struct GtkShell::Window {
    GtkShell* shell = nullptr;
    std::string label;
    WindowOptions options;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // While the window is hidden its view lives in this off-screen window, where the engine
    // still counts the page as visible: it keeps loading and painting (animation frames run),
    // so a page can get ready before its window is shown.
    GtkWidget* parking = nullptr;
    std::map<uint64_t, std::string> listeners;  // listener id -> event name
    bool holds_input = false;                   // an overlay holding the keyboard and pointer grabs
    // An overlay up with its picture in place of the page: the widget drawing it, and the input
    // that arrived since, handed to the page when it takes the picture's place.
    GtkWidget* picture = nullptr;
    gulong holding_input = 0;  // the handler that keeps that input
    std::vector<GdkEvent*> held_input;
    uint32_t ring = 0;  // the ring shape's thickness in physical pixels; 0: the window's own shape
    // What was asked of this window while an overlay was up, carried out once none is.
    struct HeldBack {
        bool show = false;
        bool unminimize = false;
        bool focus = false;
    } held_back;
    // An overlay's check that its page still answers while it holds the input: the timer, the
    // token of the pending question (cancelled when the check stops) and how long it has gone
    // unanswered, time the machine was starved of CPU not counted.
    guint heartbeat = 0;
    GCancellable* heartbeat_question = nullptr;
    std::optional<UnstarvedStopwatch> asked;
};

}  // namespace kestrova
