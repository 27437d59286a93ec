// The host's sweep of one pivot of a packed symmetric matrix.
#pragma once

#include <cstdint>

#include "binding/routine_tables.h"

namespace lfxhost {

// sweep_pivot(matrix, k, n, status, work, tol): sweeps pivot k in place and
// flips its status character ('1' swept, anything else not swept).  A pivot
// whose diagonal p has p <= tol (tol >= 0) or |p| <= -tol (tol < 0) is left
// alone with its status, and so is one whose reciprocal overflows.  work
// holds n doubles.  Returns 0, or -1 for a pivot outside 0 .. n-1 or a
// missing argument (nothing is changed).
int32_t sweep_pivot(double* matrix, int64_t k, int64_t n, char* status, double* work, double tol);

void bind_matrix_routines(routine_tables& tables);

}  // namespace lfxhost
