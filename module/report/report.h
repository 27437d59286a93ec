// Entries of the fitted-model report that the frame calls: the report, the
// OUTEST= rows, ridge and principal components, the performance tables.
#pragma once

#include <cstdint>

#include "frame/procedure_state.h"

namespace lfx {

// Fitted-model report.
int32_t report_fitted_model();
int32_t write_outest_rows(int32_t flag);
int32_t ridge_ipc_estimates();
int32_t ridge_plots();

// Fitted-model reporting.
void perf_settings_table();
void scalable_timing_table();

}  // namespace lfx
