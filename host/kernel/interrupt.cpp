#include "kernel/interrupt.h"

#include <cstdio>

namespace lfxhost {

namespace detail {
volatile std::sig_atomic_t interrupt_signal_number = 0;
}

namespace {

// Async-signal-safe: one store, nothing else.
extern "C" void on_interrupt(int signal_number) { detail::interrupt_signal_number = signal_number; }

}  // namespace

void request_interrupt(int signal_number) { detail::interrupt_signal_number = signal_number; }

int take_interrupt() {
    const int signal_number = detail::interrupt_signal_number;
    detail::interrupt_signal_number = 0;
    return signal_number;
}

const char* interrupt_signal_name(int signal_number) {
    if (signal_number == SIGINT) return "SIGINT";
    if (signal_number == SIGTERM) return "SIGTERM";
    static char text[24];
    std::snprintf(text, sizeof text, "signal %d", signal_number);
    return text;
}

void install_interrupt_handler() {
    struct sigaction action {};
    action.sa_handler = &on_interrupt;
    sigemptyset(&action.sa_mask);
    // Reads and writes under way go on: the run stops where it checks.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A reader that went away (lfx ... | head) and a file grown past the
    // limit on file sizes would otherwise end the run on the spot, the log
    // cut short and temporary files left: ignored, the write fails with
    // EPIPE or EFBIG, and the run reports it as any failed write.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace lfxhost
