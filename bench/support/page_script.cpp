/*
 * Wraps the body in an immediately called async function, then turns the default GLib context,
 * sleeping between events, until the page has answered.
 */
#include "support/page_script.h"

#include <glib.h>

#include "../tests/integration/shell/page_call.h"

namespace kestrova::bench {

std::string run_in_page(GtkShell& shell, const std::string& body, const std::string& label) {
    const auto call =
        test::start_page_call(shell.web_view(label), "return (async () => { " + body + " })()");
    while (!call->done) {
        g_main_context_iteration(nullptr, TRUE);
    }
    return call->text;
}

}  // namespace kestrova::bench
