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
// The lack-of-fit pure error of the current dependent into
// state->pure_error[current dependent - first dependent column]: 0 done
// (pure_error_valid set); 1 no tree extension; 2 no tree; 3 no memory;
// 4 the variables could not be bound.  After a nonzero result pure_error is
// null and pure_error_valid 0.
int32_t compute_pure_error();

// Statement dispatcher (module/frame/dispatcher.cpp): runs the statements
// from `first` to the end of the list; a statement result code (0 to 4).
int32_t run_statements(statement_node* first);

// --- models and dispatcher: entries of subsystems still to land --------------
// Model crossproducts and refits.
int32_t prepare_model_crossproducts();
int32_t refit_model_sweep(int32_t mode, int32_t list);
// Removes the rows and columns whose mask character is '0' from a packed
// matrix of order n in place; the order left.
int32_t compact_packed_matrix(double* packed, int32_t n, const char* mask);
// Model selection.
int32_t run_variable_selection();
int32_t run_all_subsets_selection();
// Observation statistics.
int32_t compute_observation_statistics(int32_t mode, void** partial_ranges);
int32_t process_output_statement(int32_t define_only);
int32_t print_output_statistics(int32_t mode);
int32_t emit_diagnostic_plots(int32_t dependent);
// Linear hypotheses.
int32_t process_restrict_statement(int32_t* rows, statement_node* node);
int32_t process_test_statement();
int32_t process_mtest_statement(double* a, double* b, double* c, int32_t* scratch);
// Plots and observation edits.
int32_t expand_plot_requests();
int32_t print_plot_statement();
int32_t draw_plot_statement();
int32_t compile_reweight_paint(int32_t kind);
int32_t apply_reweight_paint(int32_t kind, int32_t column);
int32_t refit_after_reweight();
int32_t report_partial_plots(void** partial_ranges);
// Fitted-model report.
int32_t report_fitted_model();
int32_t write_outest_rows(int32_t flag);
int32_t ridge_ipc_estimates();
int32_t ridge_plots();
// Tests watch the RESTRICT handler; null restores the placeholder.
using restrict_function = int32_t (*)(int32_t* rows, statement_node* node);
void set_restrict_handler_for_testing(restrict_function f);
// ... and the TEST statement and the selection methods the same way.
using statement_function = int32_t (*)();
void set_test_handler_for_testing(statement_function f);
void set_selection_for_testing(statement_function f);
// --- end of models and dispatcher ---------------------------------------------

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
