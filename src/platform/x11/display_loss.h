#pragma once
// What happens when the connection to the X display breaks. Xlib's own answer prints a line and
// calls exit(), which would run the program's destructors under its running threads; this one
// hands the loss to `on_loss`, which must end the process (it never returns to Xlib).

#include <functional>
#include <string>

namespace kestrova {

// Process-wide: covers every connection of the process, GTK's and the program's own. Install
// after GTK has opened its display (GTK sets a handler of its own then). `reason` names the
// display and the system's error.
void hand_display_loss_to(std::function<void(const std::string& reason)> on_loss);

}  // namespace kestrova
