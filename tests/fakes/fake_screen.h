#pragma once
// A screen whose pixel at (x, y) is a known function of its position, so that offsets and
// crops show; it can be told to fail.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen_grab.h"

namespace kestrova::test {

// The fake screen's colour at a desktop position: red = x, green = y, blue = x + y (mod 256).
inline uint8_t fake_screen_channel(int64_t x, int64_t y, int channel) {
    const int64_t values[3] = {x, y, x + y};
    return static_cast<uint8_t>(values[channel] & 0xff);
}

// The same colour as 0xRRGGBB.
inline uint32_t fake_screen_rgb(int64_t x, int64_t y) {
    return (uint32_t{fake_screen_channel(x, y, 0)} << 16) |
           (uint32_t{fake_screen_channel(x, y, 1)} << 8) | fake_screen_channel(x, y, 2);
}

class FakeScreenGrabber : public ScreenGrabber {
  public:
    std::optional<std::string> failure;
    std::vector<PhysicalRect> grabs;
    std::function<void()> on_grab;  // runs at each grab, before the pixels are made

    Result<void, std::string> grab_into(const PhysicalRect& rect, uint8_t* rgba,
                                        GrabTimings& timings) override {
        grabs.push_back(rect);
        if (on_grab) {
            on_grab();
        }
        if (failure) {
            return unexpected(*failure);
        }
        timings.copy_call = "FakeCopy";
        for (uint32_t y = 0; y < rect.size.height; ++y) {
            for (uint32_t x = 0; x < rect.size.width; ++x) {
                uint8_t* p = rgba + (size_t{y} * rect.size.width + x) * 4;
                for (int c = 0; c < 3; ++c) {
                    p[c] = fake_screen_channel(int64_t{rect.origin.x} + x,
                                               int64_t{rect.origin.y} + y, c);
                }
                p[3] = 255;
            }
        }
        return {};
    }
};

}  // namespace kestrova::test
