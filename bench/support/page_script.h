#pragma once
// Runs script in a shell window's page from a benchmark that drives the GTK loop itself.

#include <string>

#include "platform/gtk/gtk_shell.h"

namespace kestrova::bench {

// Runs an async function body in the page of `label` and answers its result as text, or
// "error: …" when it threw; iterates the default main context until the answer is in.
std::string run_in_page(GtkShell& shell, const std::string& body,
                        const std::string& label = "main");

}  // namespace kestrova::bench
