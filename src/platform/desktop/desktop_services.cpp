/*
 * Creates the X11 and GTK implementations of the desktop interfaces and connects them to the App.
 * One heap object owns the services, while the App receives plain pointers into it. The caller
 * must therefore keep the returned object alive for as long as anything reaches a service through
 * the App.
 */
#include "platform/desktop/desktop_services.h"

#include "handle/app.h"
#include "platform/folder_picker.h"
#include "platform/linux/ffmpeg_encoder.h"
#include "platform/linux/gtk_clipboard.h"
#include "platform/opener.h"
#include "platform/tray.h"
#include "platform/x11/foreground_window.h"
#include "platform/x11/frame_source.h"
#include "platform/x11/gdk_scale.h"
#include "platform/x11/key_source.h"
#include "platform/x11/monitors.h"
#include "platform/x11/screen_grab.h"
#include "platform/xdg/xdg_autostart.h"

namespace kestrova {
namespace {

// Members are created in the order they are declared here, not in the order of the constructor's
// list, and destroyed in reverse. Moving a declaration changes both orders.
class X11GtkServices final : public DesktopServices {
  public:
    X11GtkServices(const AppFolders& folders, const MainThreadPost& post_to_main)
        : autostart(folders.config_home, current_executable_path),
          tray(make_tray_service(post_to_main, folders.cache / "tray")),
          folder_picker(make_folder_picker(post_to_main)) {}

    std::unique_ptr<KeySource> keys = make_x11_key_source();
    XdgAutostart autostart;
    std::unique_ptr<TrayService> tray;
    std::unique_ptr<Opener> opener = make_opener();
    std::unique_ptr<FolderPicker> folder_picker;
    // The monitor source gets the scale lookup as a function, so the X11 side does not itself call
    // GDK for it.
    std::unique_ptr<MonitorSource> monitors = make_x11_monitor_source(
        [](const DisplayMonitor& monitor) { return gdk_monitor_scale(monitor); });
    std::unique_ptr<ScreenGrabber> screen = make_x11_screen_grabber();
    std::unique_ptr<ClipboardFacility> clipboard = make_gtk_clipboard();
    std::unique_ptr<ForegroundWindowSource> foreground_window = make_x11_foreground_window_source();
    std::unique_ptr<FrameSource> frame_source = make_x11_frame_source();
};

}  // namespace

std::unique_ptr<DesktopServices> make_desktop_services(App& app,
                                                       const MainThreadPost& post_to_main) {
    auto services = std::make_unique<X11GtkServices>(app.folders, post_to_main);
    app.keys = services->keys.get();
    // This service is held by value, so its address lies inside the heap object. Returning the
    // unique pointer moves only the pointer, and the address stays good.
    app.autostart = &services->autostart;
    app.tray_service = services->tray.get();
    app.opener = services->opener.get();
    app.folder_picker = services->folder_picker.get();
    app.monitors = services->monitors.get();
    app.screen = services->screen.get();
    app.clipboard = services->clipboard.get();
    app.foreground_window = services->foreground_window.get();
    app.frame_source = services->frame_source.get();
    // The encoder factory is the exception: it is stored in the App directly and is not a member
    // of the services object.
    app.video_encoder = ffmpeg_video_encoder_factory();
    return services;
}

}  // namespace kestrova
