// Entries of the subsystems that the procedure frame calls: the data pass,
// the statement dispatcher, reporting, plots and in-database processing.
// Until a subsystem lands its entry is a placeholder that does nothing
// visible and returns the code that lets the step go on.
#pragma once

#include <cstdint>

#include "frame/procedure_state.h"

namespace lfx {

// Data pass and crossproducts.  read_data_pass builds the current BY
// group's crossproducts; 0 done, 1 stop, 2 skip the group.
// finish_crossproducts completes a pass that the crossproducts overlay read.
int32_t read_data_pass(int32_t print_enabled);
int32_t finish_crossproducts();
int32_t run_data_pass();
int32_t finish_overlay_pass();
// The in-database result of the group (0, 1 or 2 as read_data_pass).
int32_t in_database_pass(procedure_state* state, int32_t n);
// The reader of TYPE=SSCP, CORR, COV, UCORR and UCOV input: fills the
// matrix from the DATA= data set; 0 or 4 on success.
int32_t read_special_data_set(procedure_state* state, double* divisor, double* weights, double* count);

// Statement dispatcher: runs the statements from `first` to the end of the
// list; a statement result code (0 to 4).
int32_t run_statements(statement_node* first);

// Fitted-model reporting.
void perf_settings_table();
void scalable_timing_table();

// Plots.
int32_t close_graphics_output();

// In-database processing.
int32_t zsqluse1(zsqluse_record* record, int64_t flags);
void zsqluse_done(zsqluse_record* record);
void zsqluse_fallback(zsqluse_record* record);
int64_t string_length(const char* text);

// Tests replace the data pass to drive the BY-group loop; null restores
// the placeholder.
using data_pass_function = int32_t (*)(int32_t print_enabled);
void set_data_pass_for_testing(data_pass_function f);
// Tests watch the dispatcher's calls the same way.
using dispatcher_function = int32_t (*)(statement_node* first);
void set_dispatcher_for_testing(dispatcher_function f);

}  // namespace lfx
