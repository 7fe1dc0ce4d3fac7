#pragma once
// Calling a function in a web view's page and reading back the text of its value, for tests and
// benchmarks that drive the page from the same process. The caller pumps the main loop until
// `done`: the answer arrives through it.

#include <memory>
#include <string>

#include <webkit2/webkit2.h>

namespace kestrova::test {

struct PageCall {
    bool done = false;
    std::string text;  // the value as text, or "error: …"
};

// Starts `function_body` (the body of a JavaScript function; it may return a promise) in
// `view`'s page. The answer is kept alive by the call itself, so a caller may stop waiting for
// an answer that never comes (a page torn down with the promise pending) and drop its share.
std::shared_ptr<PageCall> start_page_call(WebKitWebView* view, const std::string& function_body);

}  // namespace kestrova::test
