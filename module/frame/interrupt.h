// Interrupts (SIGINT, SIGTERM) in the procedure's long computations: the
// host records the signal, and the module looks for it where it can stop,
// between statements, BY groups and the pieces of a long computation (a
// sweep's pivots, the rows of a decomposition, the observations of a pass).
// A step stopped there ends with return code 4 and stores no output data
// set.  The all-subsets search looks for itself and reports the models
// found so far.
#pragma once

#include "contract/step_codes.h"
#include "frame/host_binding.h"

namespace lfx {

// Ends the step (as incomplete) when an interrupt is pending.
inline void stop_step_if_interrupted() {
    if (poll_interrupt() != 0) end_step(step_code::incomplete, 0);
}

}  // namespace lfx
