/*
 * Answers from the enabled field, and fails with read_error or write_error while a test has set
 * them.
 */
#include "fakes/fake_autostart.h"

namespace kestrova::test {

Result<bool, std::string> FakeAutostart::is_enabled() {
    if (read_error) {
        return unexpected(*read_error);
    }
    return enabled;
}

Result<void, std::string> FakeAutostart::set_enabled(bool value) {
    set_calls.push_back(value);
    // The attempt is already recorded; a refused one leaves enabled unchanged.
    if (write_error) {
        return unexpected(*write_error);
    }
    enabled = value;
    return {};
}

}  // namespace kestrova::test
