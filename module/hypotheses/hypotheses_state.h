// The hypotheses' part of the step's record (procedure_state.hypotheses):
// TEST and MTEST statements of the current BY group.  The RESTRICT rows stay
// with the current model in procedure_state, which the fit reads.
#pragma once

#include <cstdint>

namespace lfx {

struct hypotheses_state {
    void* hypothesis_cache;
    int32_t test_count;
    int32_t mtest_count;
};

}  // namespace lfx
