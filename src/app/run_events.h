#pragma once
// What the program does with the shell's run events and with a second launch.

#include <string>
#include <vector>

#include "handle/app.h"
#include "platform/shell.h"

namespace kestrova {

// Closing "main" only hides it (the program lives on in the tray); other windows close.
void handle_run_event(App& app, RunEvent& event);

// A second launch of the program shows the running instance's "main". Both arguments are
// ignored.
void on_second_instance(App& app, const std::vector<std::string>& arguments,
                        const std::string& working_folder);

}  // namespace kestrova
