#pragma once
// GtkShell's record of one window (internal to the shell's sources).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <string>

#include "shell/gtk_shell.h"

namespace kestrova {

struct GtkShell::Window {
    GtkShell* shell = nullptr;
    std::string label;
    WindowOptions options;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::map<uint64_t, std::string> listeners;  // listener id -> event name
};

}  // namespace kestrova
