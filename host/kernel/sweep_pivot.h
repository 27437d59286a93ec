// The host's matrix services: the sweep of one pivot of a packed symmetric
// matrix, which the module calls for its single-threaded sweeps.
#pragma once

#include "binding/routine_tables.h"

namespace lfxhost {

// Binds sweep_pivot(matrix, k, n, status, work, tol) to the shared sweep of
// one pivot (common/sweep_pivot.h): sweeps pivot k in place and flips its
// status character ('1' swept, anything else not swept); a pivot whose
// diagonal p has p <= tol (tol >= 0) or |p| <= -tol (tol < 0) is left alone
// with its status, and so is one whose reciprocal overflows.  work holds n
// doubles.  Returns 0, or -1 for a pivot outside 0 .. n-1 or a missing
// argument (nothing is changed).
void bind_matrix_routines(routine_tables& tables);

}  // namespace lfxhost
