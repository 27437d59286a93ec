// The report of the all-subsets search (subsets_summary.cpp), called by the
// driver (subsets_driver.cpp) for each dependent after its search.
#pragma once

#include <cstdint>

#include "contract/catalogue_ids.h"
#include "frame/procedure_state.h"
#include "selection/subsets.h"

namespace lfx {

// The table "SubsetSelSummary" of one dependent, its OUTEST= rows, its
// fit-statistics and model-text rows (when plots or device graphics want
// them; *rows_written says how many of each), and the selected model in
// in_model and flags.  0 done, 1 after a reported failure.
int32_t subset_selection_summary(int32_t dependent_index, int32_t* in_model, char* flags,
                                 const subset_search_context& ctx, int32_t* rows_written);

// Tests watch the end of each all-subsets selection (inside the step, with
// the state and its files as the selection left them); null: nobody.
using subsets_observer = void (*)(procedure_state* state);
void set_subsets_observer_for_testing(subsets_observer observer);

// The criterion plots of one dependent of an all-subsets search, from the
// rows its summary wrote (the rows start at subset_row_starts[d]).
int32_t subset_criterion_plots(int32_t dependent_index);

// The title of the method: R-square, adjusted R-square, Cp or code 4.
catalogue_message subset_method_title(int32_t criterion);

}  // namespace lfx
