// Entries of the fitted-model report that the frame calls: the report, the
// OUTEST= rows, ridge and principal components, the performance tables.
#pragma once

#include <cstdint>

#include "frame/procedure_state.h"

namespace lfx {

// Fitted-model report.
int32_t report_fitted_model();
int32_t write_outest_rows(int32_t flag);
// The error variance over the total sum of squares of the fit of dependent
// column `column` (under a selection method the full model's error
// variance), kept by dependent index for Cp and BIC of the diagnostic and
// model-statistics graphs; the all-subsets search keeps its own.
void keep_selection_value(procedure_state* s, int32_t column);
// Every dependent's kept value back to 0 (the model changed).
void clear_selection_values(procedure_state* s);
int32_t ridge_ipc_estimates();
int32_t ridge_plots();

// Fitted-model reporting.
void perf_settings_table();
void scalable_timing_table();

}  // namespace lfx
