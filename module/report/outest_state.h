// The OUTEST= part of the step's record (procedure_state.outest): which
// statistics and rows the data set gets, the buffers its variables are
// bound to, and ridge regression and incomplete principal components.  The
// data set's handles are with the step's other data sets in
// procedure_state, which releases them.
#pragma once

#include <cstdint>

namespace lfx {

inline constexpr int outest_selector_count = 14;

// Statistic selectors of the OUTEST= data set.
namespace outest_selector {
inline constexpr int any = 0, sse = 1, mse = 2, adjrsq = 3, rsquare = 4, edf = 5, sp = 6, jp = 7, pc = 8, cp = 9,
                     gmsep = 10, aic = 11, bic = 12, sbc = 13;
}

struct outest_state {
    // --- PROC and MODEL options
    uint8_t covout;
    uint8_t tableout;
    uint8_t ridge_requested;
    uint8_t proc_ridge_given;
    uint8_t proc_pcomit_given;
    uint8_t outstb;
    uint8_t outseb;
    uint8_t outvif;
    uint8_t ridge_active;
    uint8_t pcomit_active;

    // --- the variables' buffers
    char* outest_depvar;  // name_width characters
    double outest_ridge;
    double outest_pcomit;
    double outest_rmse;
    double outest_press;
    uint8_t outest_statistic_vars[outest_selector_count];
    uint8_t outest_press_var;
    double* outest_statistic_slots;

    // --- ridge regression and incomplete principal components of the
    // current fit (ridge_ipc_estimates), and the ranges the ridge trace
    // plots read beside the ridge file
    int32_t ridge_value_count;   // RIDGE= values of the model, 0 without
    int32_t ridge_record_count;  // records in procedure_state.ridge_file
    double ridge_estimate_max;
    double ridge_estimate_min;
    double ridge_first_value;  // ridge constants of the first and last record
    double ridge_last_value;
    double ridge_vif_min;
    double ridge_vif_max;
    double ridge_std_min;
    double ridge_std_max;
};

}  // namespace lfx
