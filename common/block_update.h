// The blocked update of packed crossproducts that the module's data pass
// and the host's crossproducts overlay both run: rows gathered a few at a
// time and added to the lower triangle (stored by rows, element (i, j),
// j <= i, at i (i + 1) / 2 + j) in one sweep over it.
#pragma once

#include <cstdint>

namespace lfx::common {

// The processor's vector builds: 0 SSE2, 1 AVX2, 2 AVX-512 (F, VL, DQ).
int cpu_vector_level();

// S += sum_r w[r] y_r y_r' for `count` rows y_r (row r at Y + r n).  Each
// element takes its terms in row order, so the sums are those of `count`
// rank-one updates one after the other, bit for bit; the matrix is read
// and written once per eight rows.  `level` picks the build (at most
// cpu_vector_level()); the builds give identical results.
void block_rows_update(const double* Y, const double* w, int64_t count, int64_t n, double* S, int level);
// The same with the rows taken about a centre c: Y (count x n doubles)
// receives X - c first.
void block_centred_update(const double* X, const double* c, const double* w, int64_t count, int64_t n, double* S,
                          double* Y, int level);

}  // namespace lfx::common
