#include "kernel/interrupt.h"

#include <atomic>
#include <csignal>

namespace lfxhost {

namespace {

std::atomic<bool> pending{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_interrupt(int signal_number) {
    if (pending.exchange(true)) {
        std::signal(signal_number, SIG_DFL);
        std::raise(signal_number);
    }
}

}  // namespace

void request_interrupt() { pending.store(true); }

bool interrupt_pending() { return pending.load(); }

bool take_interrupt() { return pending.exchange(false); }

void install_interrupt_handler() {
    struct sigaction action {};
    action.sa_handler = &on_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

}  // namespace lfxhost
