// Interrupts (SIGINT, SIGTERM, and as they do SIGHUP, SIGQUIT, SIGXCPU,
// SIGUSR1, SIGUSR2, SIGALRM and SIGVTALRM): the handler only records the signal in a
// sig_atomic_t; the host looks at it where a step can stop cleanly: each row
// read, each BY group, each statement, and between the program's steps and
// global statements.  The procedure's long computations look through
// poll_interrupt (a sweep's pivots, the rows of an eigen decomposition and
// of the observation pass, the hypothesis rows of TEST and MTEST, the rows
// of the exact Durbin-Watson p-value, White's test, each RIDGE= value) and
// end the step there; the all-subsets search stops and reports the models
// found so far.
// A statement the server runs is cancelled (dbms/pq_loader.cpp), and the
// listing, the HTML report, the JSON document and the graphs being drawn
// stop half a second after the signal (interrupt_grace_over), the first
// three saying so.  An interrupted step ends with return code 4 and stores
// no output data set (those it had stored when the signal came stay, and
// the log names them); the rest of the program is not run.  The signal
// stays recorded to the end of the run.
#pragma once

#include <csignal>

namespace lfxhost {

namespace detail {
extern volatile std::sig_atomic_t interrupt_signal_number;
}

// The signal that interrupted the run, 0 when none did.
inline int interrupt_signal() { return detail::interrupt_signal_number; }
inline bool interrupt_pending() { return detail::interrupt_signal_number != 0; }
// Records an interrupt as the handler does (for tests).
void request_interrupt(int signal_number = SIGINT);
// Clears the interrupt; the signal it was, 0 when none was pending.
int take_interrupt();
// "SIGINT", "SIGHUP" and so on for the signals above, else "signal N".
const char* interrupt_signal_name(int signal_number);
// Installs the handler for the signals above (system calls restart), and
// ignores SIGPIPE and SIGXFSZ (their writes fail with EPIPE and EFBIG).
void install_interrupt_handler();
// Whether output still being written after an interrupt has had its time:
// half a second from the first time this is asked with the interrupt
// pending (false while none is).  The output that is ready when the step
// stops (the models an interrupted search found) is written in full; a
// long one stops there.  Any thread may ask.
bool interrupt_grace_over();
// Ends the running procedure step (as end_step with return code 4) when an
// interrupt is pending; nothing outside a procedure's own work.
void stop_step_if_interrupted();

}  // namespace lfxhost
