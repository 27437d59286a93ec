// The observation statistics' part of the step's record (procedure_state
// .obsstats): the OUTPUT requests, whether the statistics of the current
// model are at hand, and the heteroscedasticity-consistent matrices.  The
// statistics' utility files are with the step's other files in
// procedure_state, which closes them.
#pragma once

#include <cstdint>

namespace lfx {

struct obsstats_state {
    void* output_requests;  // circular list of OUTPUT requests
    double* obs_statistic_max;
    double* obs_statistic_min;
    uint8_t obs_stats_current;
    uint8_t dwprob;

    // --- heteroscedasticity-consistent matrices
    uint8_t hcc_current;
    int32_t hcc_method;
    double* hcc_matrices;  // per dependent a packed block over the swept columns; null until computed
};

}  // namespace lfx
