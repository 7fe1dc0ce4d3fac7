#pragma once
// The X11/GTK desktop's services, made in one place: the keys, the autostart entry, the tray, the
// opener, the folder picker, the monitors, the screen grab, the clipboard, the window in front,
// the frames of recordings and their encoder.

#include <memory>

#include "platform/main_thread_post.h"

namespace kestrova {

struct App;

// Owns the services; they go in the reverse of their creation when it is destroyed, which must
// wait until no background work uses them any more.
class DesktopServices {
  public:
    virtual ~DesktopServices() = default;
};

// Makes every service and points `app` at it (the folders must be resolved already).
// `post_to_main` hands the tray's and the folder dialog's work to the main thread once the shell
// runs.
std::unique_ptr<DesktopServices> make_desktop_services(App& app,
                                                       const MainThreadPost& post_to_main);

}  // namespace kestrova
