// The observation statistics' part of the step's record (procedure_state
// .obsstats): the OUTPUT requests, whether the statistics of the current
// model are at hand, and the heteroscedasticity-consistent matrices.  The
// statistics' utility files are with the step's other files in
// procedure_state, which closes them.
#pragma once

#include <cstdint>

namespace lfx {

struct output_request;  // obsstats/output_statement.cpp

struct obsstats_state {
    void* output_requests;  // circular list of OUTPUT requests: the most recent node (output_request*)
    double* obs_statistic_max;
    double* obs_statistic_min;
    uint8_t obs_stats_current;
    // The report left out the pass its graphs would have made (they were
    // above the point limits): the pass a later statement makes in its
    // place leaves the output titles as that one left them.
    uint8_t obs_stats_deferred;
    // The statistics no longer belong to the fit (a refit, RESTRICT, a new
    // MODEL statement): the next statement that needs them makes them.
    void statistics_outdated() {
        obs_stats_current = 0;
        obs_stats_deferred = 0;
    }
    uint8_t dwprob;

    // --- heteroscedasticity-consistent matrices
    uint8_t hcc_current;
    int32_t hcc_method;
    double* hcc_matrices;  // per dependent a packed block over the swept columns; null until computed

    // --- PRESS of the last pass that wrote records (modes 0 and 1, not
    // predictions only): per dependent, in dependent order, the sum of
    // w * PRESS^2 over the used observations whose PRESS residual exists
    // (0 when none).  press_valid is set by such a pass and cleared at the
    // start of every pass; the sums belong to the model of that pass, so a
    // reader takes them right after it (report_model_results runs the pass
    // before the OUTEST= rows when PRESS is asked for and the statistics
    // are not current).  They equal the sum the OUTEST= writer would read
    // back from the observation-statistics file.
    double* press_sums;
    int32_t press_count;  // dependents press_sums has room for
    uint8_t press_valid;

    // --- partial regression residuals (MODEL option PARTIAL): per
    // dependent, with output graphics, the estimates of the fitted partial
    // columns (null entries until the dependent's first used observation)
    double** partial_estimates;
};

}  // namespace lfx
