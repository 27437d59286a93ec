// The sweep of one pivot of a packed symmetric matrix held in double-double
// numbers: the same operator, storage and sign conventions as the double
// sweep (common/sweep_pivot.h), for a matrix whose sums cancel beyond what
// doubles keep.
#pragma once

#include <cstdint>

#include "matrix/double_double.h"

namespace lfx {

// Sweeps pivot k (0 <= k < n) of T in place and flips status[k]; the caller
// has decided that the pivot is taken (its diagonal is not 0).  u holds n
// values.
void sweep_pivot_precise(dd::value* T, int64_t k, int64_t n, char* status, dd::value* u);

namespace detail {
// The same without vector instructions: sweep_pivot_precise gives its bits
// on every processor.
void sweep_pivot_precise_plain(dd::value* T, int64_t k, int64_t n, char* status, dd::value* u);
}  // namespace detail

}  // namespace lfx
