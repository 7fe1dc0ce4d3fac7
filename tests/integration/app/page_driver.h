#pragma once
// Driving the real program's page from inside it (through its inspector), so that each press
// and each typed text reaches the page's own handlers: the value of a page expression, waits
// on a condition, presses, typing into a field, and the toasts on show.

#include <string>
#include <vector>

#include "page_inspector.h"

namespace kestrova::test {

// A JavaScript text literal of `text`.
std::string script_text(const std::string& text);

// Waits (up to a minute) until the page expression `condition` is true.
bool wait_in_page(PageInspector& page, const std::string& condition);
// Waits for the control and presses it as a click does.
void press_in_page(PageInspector& page, const std::string& selector);
// Waits for the field and puts `text` in it as typing does (one input event).
void type_in_page(PageInspector& page, const std::string& selector, const std::string& text);

// The texts of the toasts on show, in order.
std::vector<std::string> page_toasts(PageInspector& page);
// Waits until a toast holds `text`.
bool toast_shown(PageInspector& page, const std::string& text);

}  // namespace kestrova::test
