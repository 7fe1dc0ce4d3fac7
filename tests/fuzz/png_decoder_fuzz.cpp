// The PNG decoder on any bytes, under the pixel limit the catalog uses.
#include <cstdint>
#include <span>

#include "png/png.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)kestrova::decode_png(std::span<const uint8_t>(data, size), uint64_t{1} << 22);
    return 0;
}
