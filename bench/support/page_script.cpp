#include "support/page_script.h"

#include <glib.h>

#include "../tests/integration/shell/page_call.h"

namespace kestrova::bench {

std::string run_in_page(GtkShell& shell, const std::string& body, const std::string& label) {
    test::PageCall call;
    test::start_page_call(shell.web_view(label), "return (async () => { " + body + " })()", call);
    while (!call.done) {
        g_main_context_iteration(nullptr, TRUE);
    }
    return call.text;
}

}  // namespace kestrova::bench
