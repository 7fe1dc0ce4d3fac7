#include "platform/linux/exit_signals.h"

#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

namespace kestrova {

struct ExitSignals::Source {
    int signal = 0;
    std::function<void(int)>* on_signal = nullptr;
    unsigned id = 0;
};

namespace {

gboolean on_source(gpointer data) {
    const auto* source = static_cast<ExitSignals::Source*>(data);
    (*source->on_signal)(source->signal);
    return G_SOURCE_CONTINUE;
}

}  // namespace

ExitSignals::ExitSignals(std::function<void(int signal)> on_signal) {
    auto* handler = new std::function<void(int)>(std::move(on_signal));
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        auto source = std::make_unique<Source>();
        source->signal = signal;
        source->on_signal = handler;
        source->id = g_unix_signal_add(signal, on_source, source.get());
        sources_.push_back(std::move(source));
    }
}

ExitSignals::~ExitSignals() {
    for (const auto& source : sources_) {
        g_source_remove(source->id);
        // From here on a signal does what it does by default, instead of waiting for a loop.
        ::signal(source->signal, SIG_DFL);
    }
    if (!sources_.empty()) {
        delete sources_.front()->on_signal;
    }
}

void end_by_signal(int signal) {
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    _exit(128 + signal);  // not reached: the signal's default action ends the process
}

}  // namespace kestrova
