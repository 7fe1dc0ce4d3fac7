#pragma once
// The keyboard over X11: each claimed chord is a passive grab on the root window (once per
// combination of the lock modifiers), made on a connection and thread of the source's own.
// While a shortcut recording is pending and a window of this process is in front, the whole
// keyboard is grabbed so that every key reaches the recorder; when another program comes to
// the front, the keyboard is given back and the recording is told that its window left.

#include <memory>

#include "platform/keys.h"

namespace kestrova {

// Starts no thread and opens no connection until start().
std::unique_ptr<KeySource> make_x11_key_source();

}  // namespace kestrova
