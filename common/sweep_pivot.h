// One pivot of the reversible sweep of a packed symmetric matrix (Beaton's
// sweep operator in the form of Goodnight, "A tutorial on the SWEEP
// operator", 1979): the host's sweep routine runs it on the calling thread,
// the module's threaded sweep takes the pivot here and spreads the row
// updates over its thread pool.
//
// The matrix is the lower triangle stored by rows, element (i, j), j <= i,
// at i (i + 1) / 2 + j.  The status string has one character per row: '1'
// swept, anything else not swept.  The elements that link a swept and an
// unswept variable are stored once with the sign of the unswept row's
// coefficient; the sign factors keep the stored triangle consistent
// whichever of the two comes first.
#pragma once

#include <cstdint>

namespace lfx::common {

// Takes pivot k (0 <= k < n) of S for its row updates.  A pivot whose
// diagonal p has p <= tol (tol >= 0) or |p| <= -tol (tol < 0) is refused,
// and so is one whose reciprocal overflows (below about 5.6e-309 it would
// fill the matrix with infinities): false, nothing changed.  Otherwise the
// diagonal becomes 1/p, status[k] flips, row and column k are scaled, u (n
// doubles) receives the pivot row in the signs of the update (u[k] = 0) and,
// when v is not null, v (n doubles) the factor of each row's update (v[k] =
// 0); every row i but k then takes sweep_row_update(row i, u, v[i], i + 1).
bool sweep_prepare_pivot(double* S, int64_t k, int64_t n, char* status, double tol, double* u, double* v);

// sweep_prepare_pivot in parts, for callers that spread the preparation
// over threads.  sweep_take_pivot tests and takes the diagonal (refused:
// false, nothing changed), stores 1/p there and flips status[k]; *scale
// receives 1/p and *was_swept whether k was swept before.  Then
// sweep_prepare_range does the rest of the preparation for the rows j of
// first .. end - 1 (u[j], v[j] and the element of row or column k): the
// ranges may run in any order or at once, as long as together they cover
// 0 .. n-1 once.
bool sweep_take_pivot(double* S, int64_t k, char* status, double tol, double* scale, bool* was_swept);
// The test of sweep_take_pivot on the diagonal p: false for a refused
// pivot, else true with *scale = 1/p.
bool sweep_pivot_accepted(double p, double tol, double* scale);
void sweep_prepare_range(double* S, int64_t k, const char* status, double scale, bool was_swept, double* u,
                         double* v, int64_t first, int64_t end);

// row[j] = row[j] - vi * u[j] for j < count, in the AVX2 build (avx2, only
// where the processor has it) or the SSE2 one.  Elementwise: the two builds
// give identical results.
void sweep_row_update(double* row, const double* u, double vi, int64_t count, bool avx2);

// The whole pivot on the calling thread: sweeps pivot k of S in place and
// flips its status character, or leaves a refused pivot alone (see
// sweep_prepare_pivot).  u holds n doubles.  Returns 0, or -1 for a pivot
// outside 0 .. n-1 or a missing argument (nothing is changed).
int32_t sweep_pivot(double* S, int64_t k, int64_t n, char* status, double* u, double tol);

// Whether the processor runs the AVX2 builds.
bool cpu_has_avx2();

}  // namespace lfx::common
