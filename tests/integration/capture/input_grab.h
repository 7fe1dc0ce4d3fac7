#pragma once
// Whether the program under test holds the keyboard or the pointer, seen from another client.

// Xlib's Display without its macros (None, Status), which clash with other headers.
typedef struct _XDisplay Display;

namespace kestrova::test {

// Whether this client could take both the keyboard and the pointer now; it gives them back.
bool input_free(Display* display);

}  // namespace kestrova::test
