#pragma once
// Copying a rectangle of the screen into memory.

#include <cstdint>
#include <string>

#include "system/result.h"
#include "values/captured_frame.h"
#include "values/geometry.h"

namespace kestrova {

class ScreenGrabber {
  public:
    virtual ~ScreenGrabber() = default;

    // Fills `rgba` (exactly width * height * 4 bytes, zeroed) with the pixels of `rect` in
    // virtual-desktop coordinates: RGBA, rows top-down, alpha 255, opaque black where the
    // rectangle lies outside the screen. Fails with a text that names the call and its error
    // code ("XShmGetImage failed with X error 10"). May be called from any thread.
    virtual Result<void, std::string> grab_into(const PhysicalRect& rect, uint8_t* rgba,
                                                GrabTimings& timings) = 0;
};

}  // namespace kestrova
