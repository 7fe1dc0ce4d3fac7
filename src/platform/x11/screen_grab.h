#pragma once
// The screen grab on X11: the root window's pixels through MIT-SHM (XShmGetImage into a shared
// segment), or XGetImage where shared memory is not available (a remote server).

#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <mutex>
#include <optional>
#include <string>

#include "platform/screen_grab.h"

namespace kestrova {

class X11ScreenGrabber : public ScreenGrabber {
  public:
    // Connects to `display_name` ($DISPLAY when absent) on the first grab, on a connection of
    // its own; grabs from several threads take turns on it.
    explicit X11ScreenGrabber(std::optional<std::string> display_name = std::nullopt);
    ~X11ScreenGrabber() override;

    Result<void, std::string> grab_into(const PhysicalRect& rect, uint8_t* rgba,
                                        GrabTimings& timings) override;

  private:
    Result<void, std::string> connect();
    // Makes the shared segment hold at least `bytes`; false when shared memory cannot be used.
    bool ensure_segment(size_t bytes);
    void release_segment();

    std::mutex mutex_;
    std::optional<std::string> display_name_;
    Display* display_ = nullptr;
    bool shm_usable_ = false;
    XShmSegmentInfo segment_{};
    size_t segment_bytes_ = 0;
};

}  // namespace kestrova
