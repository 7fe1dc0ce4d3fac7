/*
 * Points DISPLAY at the test's own X server once it started.
 */
#include "private_display.h"

#include <stdlib.h>

namespace kestrova::test {

PrivateDisplay::PrivateDisplay() {
    if (server_.started()) {
        setenv("DISPLAY", server_.display_name().c_str(), 1);
    }
}

}  // namespace kestrova::test
