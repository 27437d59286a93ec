#include "kernel/interrupt.h"

#include <atomic>
#include <chrono>
#include <cstdio>

namespace lfxhost {

namespace detail {
volatile std::sig_atomic_t interrupt_signal_number = 0;
}

namespace {

// Async-signal-safe: a load and a store, nothing else.  The first signal
// is the one the run reports.
extern "C" void on_interrupt(int signal_number) {
    if (detail::interrupt_signal_number == 0) detail::interrupt_signal_number = signal_number;
}

}  // namespace

void request_interrupt(int signal_number) { detail::interrupt_signal_number = signal_number; }

int take_interrupt() {
    const int signal_number = detail::interrupt_signal_number;
    detail::interrupt_signal_number = 0;
    return signal_number;
}

bool interrupt_grace_over() {
    // The end of the grace, in steady-clock nanoseconds; 0 while none runs.
    static std::atomic<int64_t> grace_ends{0};
    constexpr int64_t grace = 500'000'000;
    if (!interrupt_pending()) {
        grace_ends.store(0, std::memory_order_relaxed);
        return false;
    }
    const int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    int64_t ends = grace_ends.load(std::memory_order_relaxed);
    if (ends == 0 && grace_ends.compare_exchange_strong(ends, now + grace, std::memory_order_relaxed))
        ends = now + grace;
    return now >= ends;
}

namespace {

// The signals that stop a run as SIGINT does.  Each of them would otherwise
// end the process on the spot (SIGQUIT with a core), the log cut short and
// the temporary members and WORK left behind: a closed terminal or session
// (SIGHUP), a batch system's limit on CPU time (SIGXCPU, sent before
// SIGKILL) or on the time of a job (SIGUSR1, SIGUSR2 or SIGALRM, as
// schedulers are told to send), a timer (SIGALRM, SIGVTALRM) and a quit
// from the terminal (SIGQUIT).  SIGPROF is left to profilers.
// A signal the run was started with ignored stays ignored (nohup's SIGHUP),
// except SIGINT and SIGQUIT, which a shell ignores by itself in every
// background job of a script, and SIGTERM, the request to stop.
struct stopping_signal {
    int number;
    const char* name;
    bool even_if_ignored;
};
constexpr stopping_signal stopping_signals[] = {
    {SIGINT, "SIGINT", true},       {SIGTERM, "SIGTERM", true},     {SIGQUIT, "SIGQUIT", true},
    {SIGHUP, "SIGHUP", false},      {SIGXCPU, "SIGXCPU", false},    {SIGUSR1, "SIGUSR1", false},
    {SIGUSR2, "SIGUSR2", false},    {SIGALRM, "SIGALRM", false},    {SIGVTALRM, "SIGVTALRM", false},
};

}  // namespace

const char* interrupt_signal_name(int signal_number) {
    for (const stopping_signal& s : stopping_signals)
        if (s.number == signal_number) return s.name;
    static char text[24];
    std::snprintf(text, sizeof text, "signal %d", signal_number);
    return text;
}

void install_interrupt_handler() {
    struct sigaction action {};
    action.sa_handler = &on_interrupt;
    sigemptyset(&action.sa_mask);
    // Reads and writes under way go on: the run stops where it checks.  The
    // outputs that may wait on a reader (pipes, FIFOs, terminals) look for
    // the signal while they wait (files/run_files.h).
    action.sa_flags = SA_RESTART;
    for (const stopping_signal& s : stopping_signals) {
        struct sigaction before {};
        if (!s.even_if_ignored && sigaction(s.number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(s.number, &action, nullptr);
    }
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
