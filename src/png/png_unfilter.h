#pragma once
// Undoing the PNG row filters on 8-bit RGB and RGBA rows, a whole pixel at a time (SSE2).

#include <cstddef>
#include <cstdint>

namespace kestrova {

// Unfilters one row of `length` bytes (`bpp` 3 or 4 bytes a pixel) of filter `type` from
// `filtered` (the bytes after the row's type byte) into `out`; `previous` is the row above,
// already unfiltered (zeros above the first row). `out` may be `filtered` itself or begin before
// it in the same buffer, since each byte is read before any byte before it is written; it must
// not overlap `previous`. False for a type beyond 4.
bool unfilter_row(uint8_t type, const uint8_t* filtered, const uint8_t* previous, uint8_t* out,
                  size_t length, size_t bpp);

}  // namespace kestrova
