#pragma once
// What the program does with the shell's run events and with a second launch.

#include <string>
#include <vector>

#include "app/app.h"
#include "platform/shell.h"

namespace kestrova {

// One event of the shell's event loop. For a close request, setting `prevent_close` keeps the
// window open.
struct RunEvent {
    RunEventKind kind = RunEventKind::Ready;
    std::string window_label;
    bool prevent_close = false;
};

// Closing "main" only hides it (the program lives on in the tray); other windows close.
void handle_run_event(App& app, RunEvent& event);

// A second launch of the program shows the running instance's "main". Both arguments are
// ignored.
void on_second_instance(App& app, const std::vector<std::string>& arguments,
                        const std::string& working_folder);

}  // namespace kestrova
