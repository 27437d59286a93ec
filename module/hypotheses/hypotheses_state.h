// The hypotheses' part of the step's record (procedure_state.hypotheses):
// TEST and MTEST statements of the current BY group.  The RESTRICT rows stay
// with the current model in procedure_state, which the fit reads.
#pragma once

#include <cstdint>

namespace lfx {

struct hypotheses_state {
    void* hypothesis_cache;  // tail of the circular list of hypothesis_cache_node (equations.h)
    // An index of the list's nodes by their statements (open addressing,
    // procedure pool), so that thousands of TEST statements are each found
    // at once; null with `hypothesis_index_lost` set when it could not
    // grow, and the list is searched instead.
    void** hypothesis_index;
    int32_t hypothesis_index_capacity;
    int32_t hypothesis_node_count;
    int32_t hypothesis_index_lost;
    int32_t test_count;
    int32_t mtest_count;

    // --- the size of the working arrays after the last RESTRICT build of
    // the step (0 before the first): their order and the byte size of each
    // packed matrix.
    int32_t restrict_matrix_order;
    int64_t restrict_matrix_size;

    // --- the diagonal of the swept block G over the non-dependent columns
    // as the last refit with restrictions had it before the restriction
    // rows were swept: the unrestricted covariance's scale, against which
    // TEST and MTEST tell a hypothesis pivot that the restrictions fix
    // (rounding in the restricted G) from a genuine one.  0 for a column
    // not swept by then.  `unrestricted_capacity` doubles (procedure pool).
    double* unrestricted_diagonal;
    int32_t unrestricted_capacity;
};

}  // namespace lfx
