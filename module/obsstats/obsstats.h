// Observation statistics: the per-observation pass, OUTPUT data sets and
// printed tables, and the diagnostic plots made from them.
#pragma once

#include <cstdint>

#include "frame/procedure_state.h"

namespace lfx {

// Observation statistics.
int32_t compute_observation_statistics(int32_t mode, void** partial_ranges);
int32_t process_output_statement(int32_t define_only);
int32_t print_output_statistics(int32_t mode);
int32_t emit_diagnostic_plots(int32_t dependent);

// What the diagnostic graphs of the current fit may draw under the
// MAXPOINTS= limits: every point, heat maps, or nothing at all.
enum class point_limit { points, heat_maps, none };
point_limit diagnostic_point_limit(const procedure_state* s);
// What the observation pass has to read: nothing when the input supplies
// crossproducts only, when no MODEL statement has been fitted or when the
// model has no dependent (the pass returns at once, saying why where there
// is something to say); otherwise the rows.
enum class pass_input { crossproducts_only, no_model, no_dependent, rows };
pass_input observation_pass_input(const procedure_state* s);
// True when a pass in mode 1 goes on to read the observations.
bool observation_pass_reads_rows(const procedure_state* s);
// "DFB_" and the first min(length, 28) characters of the name into out;
// the length written (length + 4, or 32 for a name of 28 or more).
int32_t make_dfbetas_name(const char* name, int32_t length, char out[32]);

}  // namespace lfx
