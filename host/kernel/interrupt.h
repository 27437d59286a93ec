// A user's interrupt (Ctrl-C) for the procedure's long loops: the signal
// handler only records it; the module's poll_interrupt takes it.  The
// all-subsets search stops on it and reports the models found so far; other
// loops poll without acting on the result.  A second Ctrl-C before the first
// was taken ends the process as the signal would.
#pragma once

namespace lfxhost {

// Records an interrupt (async-signal-safe).
void request_interrupt();
// Whether an interrupt is pending: it stays pending for the rest of the
// step (every long loop of the step sees it), and the step runner takes it
// when the step ends.
bool interrupt_pending();
// Whether an interrupt was pending; taking it clears it.
bool take_interrupt();
// Installs the SIGINT handler that calls request_interrupt.
void install_interrupt_handler();

}  // namespace lfxhost
