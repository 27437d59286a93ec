// Collinearity diagnostics of the regressors of the current model.
#pragma once

#include <cstdint>

#include "frame/procedure_state.h"

namespace lfx {

// Writes "CollinDiag" (no_intercept false) or "CollinDiagNoInt" (true) for
// the current model.  matrix_copy holds room for J(J+1)/2 doubles and
// selection for J bytes (J the order of the working matrix); names of
// L bytes each are taken from the state.  0, 1 after a reported memory
// shortage, or the eigen routine's code (the report then stops).
int32_t report_collinearity(procedure_state* state, bool no_intercept, double* matrix_copy, char* selection);

}  // namespace lfx
