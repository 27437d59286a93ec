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
    // Each result below records the revision of the model it was made for
    // (procedure_state.model_revision, which every change of the fitted
    // model advances) and is used only while the model keeps it; 0 is no
    // result.  statistics_revision: the statistics file holds every
    // statistic of that model.  deferred_revision: the report left out the
    // pass its graphs would have made (they were above the point limits),
    // so the pass a later statement makes in its place leaves the output
    // titles as that one left them.
    uint64_t statistics_revision;
    uint64_t deferred_revision;
    bool statistics_current(uint64_t model) const { return model != 0 && statistics_revision == model; }
    bool statistics_deferred(uint64_t model) const { return model != 0 && deferred_revision == model; }
    // deleted_fits_revision: a pass with the deleted statistics read every
    // observation of that model, and took the precise copy of the group's
    // sums when the fit without one of them was near-exact.
    uint64_t deleted_fits_revision;
    bool deleted_fits_current(uint64_t model) const { return model != 0 && deleted_fits_revision == model; }
    uint8_t dwprob;

    // --- heteroscedasticity-consistent matrices
    uint64_t hcc_revision;
    int32_t hcc_method;
    double* hcc_matrices;  // per dependent a packed block over the swept columns; null until computed
    bool hcc_current(uint64_t model) const { return model != 0 && hcc_revision == model && hcc_matrices != nullptr; }

    // --- PRESS of the last pass that wrote records (modes 0 and 1, not
    // predictions only): per dependent, in dependent order, the sum of
    // w * PRESS^2 over the used observations whose PRESS residual exists
    // (0 when none), for the model of revision press_revision.  A reader
    // takes them only for that model (report_model_results runs the pass
    // before the OUTEST= rows when PRESS is asked for and the statistics
    // are not current).  They equal the sum the OUTEST= writer would read
    // back from the observation-statistics file.
    double* press_sums;
    int32_t press_count;  // dependents press_sums has room for
    uint64_t press_revision;
    bool press_current(uint64_t model) const { return model != 0 && press_revision == model && press_sums != nullptr; }

    // --- partial regression residuals (MODEL option PARTIAL): per
    // dependent, with output graphics, the estimates of the fitted partial
    // columns (null entries until the dependent's first used observation)
    double** partial_estimates;
};

}  // namespace lfx
