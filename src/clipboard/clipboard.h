#pragma once
// Copying a capture's picture or a share link to the clipboard. One process-wide lock orders
// the copies: a picture's copy holds it from the write through the read-back that checks it,
// a link's around its write.

#include <string>

#include "platform/clipboard.h"
#include "screen/screen_types.h"
#include "system/result.h"

namespace kestrova {

// Checks the picture (not empty, width * height * 4 within 64 bits and equal to the buffer's
// length), logs the copy, writes it and reads it back, logging the read-back's size (an ERROR
// line when it differs or fails; the copy still succeeds). A failed write answers
// "[clipboard] write error: {}".
Result<void, std::string> copy_image_to_clipboard(ClipboardFacility& clipboard,
                                                  const std::string& capture_id,
                                                  CapturedFrame frame);

// Writes the link as it is (blanks kept); a link of only blanks is refused.
Result<void, std::string> copy_link_to_clipboard(ClipboardFacility& clipboard,
                                                 const std::string& link);

}  // namespace kestrova
