// Putting one row of an output data set from the slots bound to its
// variables (OUTSSCP=, OUTEST=).
#pragma once

#include <cstdint>

namespace lfx {

struct procedure_state;

// Puts the row held in the bound slots of `member` and lets the data set
// `data_set` (may be null) take it.  Returns 1 after "ERROR: xvput rc = %i"
// (PROC DEBUG) or the message that the row was not written; 0 otherwise.
int32_t put_output_row(procedure_state* state, void* member, void* data_set);

// Tells the host that the output data set `data_set` is complete with the
// rows written so far, so that it is kept although the step now fails at
// the current MODEL statement (named by its label in the log).
void keep_rows_written(procedure_state* state, void* data_set);

}  // namespace lfx
