/*
 * Dims an RGBA frame through a lookup table into packed 32-bit pixels, reusing the caller's buffer
 * where possible. The returned picture shares that buffer, so the next call can draw into it again
 * only once the picture has been let go.
 */
#include "capture/overlay_picture.h"

#include <array>

namespace kestrova {
namespace {

// 256 - the dim layer's alpha 0x61 (97) scaled to 256 (97 + (97 >> 7)).
constexpr uint32_t kKeptOf256 = 159;

constexpr std::array<uint32_t, 256> dimmed_levels() {
    std::array<uint32_t, 256> levels{};
    for (uint32_t c = 0; c < levels.size(); ++c) {
        // Full white, 255, becomes 40545 >> 8 = 158.
        levels[c] = (c * kKeptOf256) >> 8;
    }
    return levels;
}

}  // namespace

OverlayPicture dimmed_overlay_picture(const CapturedFrame& frame,
                                      std::shared_ptr<std::vector<uint32_t>>& buffer) {
    static constexpr std::array<uint32_t, 256> kDimmed = dimmed_levels();
    const size_t count = size_t{frame.width} * frame.height;
    // A second holder means an earlier picture still uses these pixels, and drawing over them
    // would change it.
    if (!buffer || buffer.use_count() > 1) {
        buffer = std::make_shared<std::vector<uint32_t>>();
    }
    buffer->resize(count);
    const uint8_t* rgba = frame.rgba.data();
    uint32_t* out = buffer->data();
    for (size_t i = 0; i < count; ++i, rgba += 4) {
        // Packs 0x00RRGGBB; the source alpha is dropped. The frame must hold four bytes per pixel.
        out[i] = kDimmed[rgba[0]] << 16 | kDimmed[rgba[1]] << 8 | kDimmed[rgba[2]];
    }
    return OverlayPicture{frame.width, frame.height, buffer};
}

}  // namespace kestrova
