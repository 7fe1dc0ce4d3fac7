#pragma once
// The CLIPBOARD selection through GTK, used on the main thread only: calls from other threads
// are handed to the main loop and awaited at most `wait`, so a busy or stopped loop gives an
// error instead of a hang. Pictures are offered in every format GTK can write (image/png among
// them), text as UTF-8 text; both may be stored by a clipboard manager when the program ends.

#include <chrono>

#include "platform/clipboard.h"

namespace kestrova {

class GtkClipboardFacility : public ClipboardFacility {
  public:
    explicit GtkClipboardFacility(std::chrono::milliseconds wait = std::chrono::seconds(2));

    Result<void, std::string> set_image(const CapturedFrame& frame) override;
    // Asks for image/png and decodes it.
    Result<CapturedFrame, std::string> read_image() override;
    Result<void, std::string> set_text(const std::string& text) override;

    void keep_after_exit() override;

  private:
    std::chrono::milliseconds wait_;
};

}  // namespace kestrova
