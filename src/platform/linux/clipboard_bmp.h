#pragma once
// The clipboard's picture as a BMP file, for the programs that ask for "image/bmp" only.

#include <cstdint>
#include <optional>
#include <vector>

#include "values/captured_frame.h"

namespace kestrova {

// A BMP file of the frame: 32 bits a pixel with an alpha mask (a BITMAPV4HEADER, rows
// bottom-up). None when the frame does not hold width × height × 4 bytes or the file would be
// larger than a selection can carry (2 GiB).
std::optional<std::vector<uint8_t>> encode_clipboard_bmp(const CapturedFrame& frame);

}  // namespace kestrova
