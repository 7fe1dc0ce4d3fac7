#include "support/page_script.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace kestrova::bench {

std::string run_in_page(GtkShell& shell, const std::string& body, const std::string& label) {
    struct Outcome {
        bool done = false;
        std::string text;
    } outcome;
    webkit_web_view_call_async_javascript_function(
        shell.web_view(label), ("return (async () => { " + body + " })()").c_str(), -1, nullptr,
        nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            auto* out = static_cast<Outcome*>(data);
            g_autoptr(GError) error = nullptr;
            g_autoptr(JSCValue) value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &error);
            if (value) {
                g_autofree char* text = jsc_value_to_string(value);
                out->text = text;
            } else {
                out->text = std::string("error: ") + error->message;
            }
            out->done = true;
        },
        &outcome);
    while (!outcome.done) {
        g_main_context_iteration(nullptr, TRUE);
    }
    return outcome.text;
}

}  // namespace kestrova::bench
