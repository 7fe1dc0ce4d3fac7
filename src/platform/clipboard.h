#pragma once
// The system clipboard: pictures (RGBA) and text.

#include <string>

#include "system/result.h"
#include "values/captured_frame.h"

namespace kestrova {

class ClipboardFacility {
  public:
    virtual ~ClipboardFacility() = default;

    // Puts the picture on the clipboard; a failure as text. May be called from any thread.
    virtual Result<void, std::string> set_image(const CapturedFrame& frame) = 0;
    // The picture the clipboard holds now, decoded to RGBA; a failure (none there, no answer
    // in time) as text.
    virtual Result<CapturedFrame, std::string> read_image() = 0;
    // Puts Unicode text (UTF-8) on the clipboard as it is.
    virtual Result<void, std::string> set_text(const std::string& text) = 0;
    // Hands what the program put on the clipboard to a clipboard manager, so that it stays
    // after the program ends. Main thread, while the event loop still runs.
    virtual void keep_after_exit() {}
};

}  // namespace kestrova
