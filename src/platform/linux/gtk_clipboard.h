#pragma once
// The CLIPBOARD selection through GTK, used on the main thread only: calls from other threads
// are handed to the main loop and awaited at most `wait`, so a busy or stopped loop gives an
// error instead of a hang. Pictures are offered in every format GTK can write (image/png among
// them) and read back as image/png, text as UTF-8 text; both may be stored by a clipboard
// manager when the program ends.

#include <chrono>
#include <memory>

#include "platform/clipboard.h"

namespace kestrova {

std::unique_ptr<ClipboardFacility> make_gtk_clipboard(
    std::chrono::milliseconds wait = std::chrono::seconds(2));

}  // namespace kestrova
