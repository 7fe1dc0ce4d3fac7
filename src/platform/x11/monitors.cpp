/*
 * Lists the monitors of an X screen in two steps. Names, positions, sizes and the primary mark are
 * read from RandR under a mutex, on a connection opened by the first call and kept until the
 * source goes. The scale factors are then asked from the caller's function with the mutex
 * released. A connection, version or read failure comes back as text, and a later call starts
 * over.
 */
#include "platform/x11/monitors.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <mutex>

#include <fmt/format.h>

#include "platform/x11/x_error_trap.h"

namespace kestrova {
namespace {

class X11MonitorSource final : public MonitorSource {
  public:
    X11MonitorSource(MonitorScaleOf scale_of, std::optional<std::string> display_name)
        : scale_of_(std::move(scale_of)), display_name_(std::move(display_name)) {}
    ~X11MonitorSource() override {
        if (display_) {
            XCloseDisplay(display_);
        }
    }

    Result<std::vector<DisplayMonitor>, std::string> monitors() override;

  private:
    // Guards display_ and the requests on it. scale_of_ is called without it, so two threads in
    // monitors() may run that function at the same time.
    std::mutex mutex_;
    MonitorScaleOf scale_of_;
    std::optional<std::string> display_name_;
    Display* display_ = nullptr;
};

Result<std::vector<DisplayMonitor>, std::string> X11MonitorSource::monitors() {
    std::vector<DisplayMonitor> list;
    {
        std::lock_guard lock(mutex_);
        // A failed open leaves display_ null, so the next call tries again.
        if (!display_) {
            display_ = XOpenDisplay(display_name_ ? display_name_->c_str() : nullptr);
            if (!display_) {
                return unexpected(fmt::format("XOpenDisplay failed for display {}",
                                              display_name_.value_or(XDisplayName(nullptr))));
            }
        }
        int event_base = 0;
        int error_base = 0;
        int major = 0;
        int minor = 0;
        // RandR 1.4 is refused, 1.5 and 2.0 pass.
        if (!XRRQueryExtension(display_, &event_base, &error_base) ||
            !XRRQueryVersion(display_, &major, &minor) || major < 1 || (major == 1 && minor < 5)) {
            return unexpected(std::string("the X server has no RandR 1.5 monitors"));
        }
        XErrorTrap trap(display_);
        int count = 0;
        // True asks for active monitors only.
        XRRMonitorInfo* infos = XRRGetMonitors(display_, DefaultRootWindow(display_), True, &count);
        const int error = trap.sync_error();
        if (!infos || error != 0) {
            if (infos) {
                XRRFreeMonitors(infos);
            }
            return unexpected(fmt::format("XRRGetMonitors failed with X error {}", error));
        }
        for (int i = 0; i < count; ++i) {
            const XRRMonitorInfo& info = infos[i];
            DisplayMonitor monitor;
            if (info.name != None) {
                // The trap is still set here, so a name that cannot be read leaves monitor.name at
                // its default and the monitor stays in the list.
                if (char* name = XGetAtomName(display_, info.name)) {
                    monitor.name = name;
                    XFree(name);
                }
            }
            monitor.origin = {info.x, info.y};
            monitor.size = {static_cast<uint32_t>(info.width), static_cast<uint32_t>(info.height)};
            monitor.is_primary = info.primary;
            list.push_back(std::move(monitor));
        }
        XRRFreeMonitors(infos);
    }
    // Asked outside the lock: the scale may come from the main thread.
    for (DisplayMonitor& monitor : list) {
        // The function sees a monitor whose other fields are already filled in.
        monitor.scale_factor = scale_of_(monitor);
    }
    return list;
}

}  // namespace

std::unique_ptr<MonitorSource> make_x11_monitor_source(MonitorScaleOf scale_of,
                                                       std::optional<std::string> display_name) {
    return std::make_unique<X11MonitorSource>(std::move(scale_of), std::move(display_name));
}

}  // namespace kestrova
