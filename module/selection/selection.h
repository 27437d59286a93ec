// Model selection: the stepwise family and the all-subsets search.
#pragma once

#include <cstdint>

#include "frame/procedure_state.h"

namespace lfx {

// Model selection.
int32_t run_variable_selection();
int32_t run_all_subsets_selection();
// FORWARD, BACKWARD, STEPWISE, MAXR and MINR (stepwise_driver.cpp).
int32_t run_stepwise_selection();

// Tests replace the selection methods; null restores the real ones.
using statement_function = int32_t (*)();
void set_selection_for_testing(statement_function f);

}  // namespace lfx
