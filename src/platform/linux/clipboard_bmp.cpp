/*
 * Turns an RGBA frame into a BMP file held in memory. Size checks come first, then a little-endian
 * writer fills the headers field by field, and a copy loop places the pixels behind them. The
 * header fields are found by position alone, so the writer's calls must add up to the pixel
 * offset: 14 + 108 = 122 bytes.
 */
#include "platform/linux/clipboard_bmp.h"

#include <cstring>
#include <limits>

namespace kestrova {
namespace {

constexpr uint32_t kFileHeaderBytes = 14;
constexpr uint32_t kInfoHeaderBytes = 108;  // BITMAPV4HEADER
constexpr uint32_t kBitFields = 3;
constexpr uint32_t kSrgb = 0x73524742;     // 'sRGB'
constexpr int32_t kPixelsPerMetre = 2835;  // 72 dpi

// Moves forward with each write and checks no bounds: the buffer must have room for everything
// written.
class LittleEndian {
  public:
    explicit LittleEndian(uint8_t* at) : at_(at) {}
    void u16(uint16_t value) { bytes(value, 2); }
    void u32(uint32_t value) { bytes(value, 4); }
    void i32(int32_t value) { bytes(static_cast<uint32_t>(value), 4); }
    void zeros(size_t count) {
        std::memset(at_, 0, count);
        at_ += count;
    }

  private:
    void bytes(uint32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            *at_++ = static_cast<uint8_t>(value >> (8 * i));
        }
    }
    uint8_t* at_;
};

}  // namespace

std::optional<std::vector<uint8_t>> encode_clipboard_bmp(const CapturedFrame& frame) {
    const uint64_t pixel_bytes = uint64_t{frame.width} * frame.height * 4;
    const uint64_t offset = kFileHeaderBytes + kInfoHeaderBytes;
    // A 2 × 2 frame needs 16 pixel bytes and gives a file of 138. The limit also keeps both
    // lengths within their 32-bit fields.
    if (pixel_bytes != frame.rgba.size() || frame.width == 0 || frame.height == 0 ||
        offset + pixel_bytes > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        return std::nullopt;
    }
    std::vector<uint8_t> file(offset + pixel_bytes);
    LittleEndian out(file.data());
    out.u16(0x4d42);  // "BM"
    out.u32(static_cast<uint32_t>(file.size()));
    out.u32(0);
    out.u32(static_cast<uint32_t>(offset));
    out.u32(kInfoHeaderBytes);
    out.i32(static_cast<int32_t>(frame.width));
    out.i32(static_cast<int32_t>(frame.height));  // positive: the last row comes first
    out.u16(1);
    out.u16(32);
    out.u32(kBitFields);
    out.u32(static_cast<uint32_t>(pixel_bytes));
    out.i32(kPixelsPerMetre);
    out.i32(kPixelsPerMetre);
    out.u32(0);
    out.u32(0);
    out.u32(0x00ff0000);  // red
    out.u32(0x0000ff00);  // green
    out.u32(0x000000ff);  // blue
    out.u32(0xff000000);  // alpha
    out.u32(kSrgb);
    out.zeros(36 + 12);  // end points and gamma, unused with sRGB
    const size_t row_bytes = size_t{frame.width} * 4;
    for (uint32_t y = 0; y < frame.height; ++y) {
        // Of 3 rows, row 2 is copied first.
        const uint8_t* from = frame.rgba.data() + size_t{frame.height - 1 - y} * row_bytes;
        uint8_t* to = file.data() + offset + size_t{y} * row_bytes;
        for (size_t x = 0; x < row_bytes; x += 4) {
            // Red and blue change places: 10 20 30 ff becomes 30 20 10 ff, read as 0xff102030
            // under the masks above.
            to[x] = from[x + 2];
            to[x + 1] = from[x + 1];
            to[x + 2] = from[x];
            to[x + 3] = from[x + 3];
        }
    }
    return file;
}

}  // namespace kestrova
