#pragma once
// The frozen screen as the area overlay first shows it: dimmed exactly as the overlay page dims
// it, so that the page taking the picture's place changes no pixel.

#include <memory>
#include <vector>

#include "platform/shell.h"
#include "values/captured_frame.h"

namespace kestrova {

// `frame` (RGBA) under the page's dim layer, black at alpha 0x61: each colour c becomes
// (c * 159) >> 8, which is how the page's engine blends that layer (its alpha scaled to 256).
// Drawn into `buffer` when nothing else holds it any more; `buffer` then holds the pixels.
OverlayPicture dimmed_overlay_picture(const CapturedFrame& frame,
                                      std::shared_ptr<std::vector<uint32_t>>& buffer);

}  // namespace kestrova
