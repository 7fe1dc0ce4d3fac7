#pragma once
// A screen grabber that works until its n-th grab, which fails as a lost shared segment would.

#include <memory>
#include <string>

#include "platform/screen_grab.h"

namespace kestrova::test {

class FailingGrabber : public ScreenGrabber {
  public:
    FailingGrabber(std::unique_ptr<ScreenGrabber> real, int fail_at)
        : real_(std::move(real)), fail_at_(fail_at) {}

    Result<void, std::string> grab_into(const PhysicalRect& rect, uint8_t* rgba,
                                        GrabTimings& timings) override {
        if (++grabs_ == fail_at_) {
            return unexpected(std::string("XShmGetImage failed with X error 8"));
        }
        return real_->grab_into(rect, rgba, timings);
    }

  private:
    std::unique_ptr<ScreenGrabber> real_;
    int fail_at_;
    int grabs_ = 0;
};

}  // namespace kestrova::test
