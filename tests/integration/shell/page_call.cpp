/*
 * Runs a function body in a web view's page through WebKit's asynchronous call and turns the
 * outcome, a value or an error, into text that the caller polls.
 */
#include "page_call.h"

namespace kestrova::test {

std::shared_ptr<PageCall> start_page_call(WebKitWebView* view, const std::string& function_body) {
    auto call = std::make_shared<PageCall>();
    webkit_web_view_call_async_javascript_function(
        view, function_body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes back the heap-allocated share passed as user data below, so it is released on
            // both the value and the error path.
            const std::unique_ptr<std::shared_ptr<PageCall>> out(
                static_cast<std::shared_ptr<PageCall>*>(data));
            g_autoptr(GError) error = nullptr;
            g_autoptr(JSCValue) value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &error);
            if (value) {
                g_autofree char* text = jsc_value_to_string(value);
                (*out)->text = text ? text : "";
            } else {
                (*out)->text = std::string("error: ") + (error ? error->message : "unknown");
            }
            (*out)->done = true;
        },
        new std::shared_ptr<PageCall>(call));
    return call;
}

}  // namespace kestrova::test
