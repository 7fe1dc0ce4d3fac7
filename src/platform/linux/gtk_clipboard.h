#pragma once
// The CLIPBOARD selection through GTK, used on the main thread only: calls from other threads
// are handed to the main loop and awaited at most `wait`, so a busy or stopped loop gives an
// error instead of a hang, and a call the loop did not start in time never runs. Pictures are
// encoded to PNG by the caller's thread and offered as image/png; read back, and decoded by the
// caller's thread, from that offer while the clipboard still holds it, else as image/png from
// its owner. Text as UTF-8 text. Both may be stored by a clipboard manager when the program
// ends.

#include <chrono>
#include <memory>

#include "platform/clipboard.h"

namespace kestrova {

std::unique_ptr<ClipboardFacility> make_gtk_clipboard(
    std::chrono::milliseconds wait = std::chrono::seconds(2));

}  // namespace kestrova
