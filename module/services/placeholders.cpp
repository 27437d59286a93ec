/*
 * Answers the procedure frame's calls for model selection, statistics, plots and in-database work,
 * in most cases by returning 0 and changing nothing. File-level function pointers for the data
 * pass, RESTRICT, TEST and selection start null; a setter installs a replacement, and the matching
 * entry then calls it in place of its own body until null is set again. The pointers are shared by
 * the whole process and have no lock. Other entries do act on state: they run the data pass, mark
 * the default model, detach the graph context and fill in the eligibility record.
 */
#include <cstring>

#include "frame/host_binding.h"
#include "services/services.h"

namespace lfx {

namespace {
data_pass_function data_pass_override = nullptr;
}  // namespace

void set_data_pass_for_testing(data_pass_function f) { data_pass_override = f; }

int32_t read_data_pass(int32_t print_enabled) {
    // The replacement's result goes back unchanged, so it must use the same 0, 1 and 2 codes.
    // print_enabled reaches only the replacement; run_data_pass takes no argument.
    if (data_pass_override != nullptr) return data_pass_override(print_enabled);
    return run_data_pass();
}

int32_t finish_crossproducts() { return finish_overlay_pass(); }

// --- models and dispatcher: placeholders until their subsystems land --------
// Each does nothing visible and returns the code that lets the walk go on.

namespace {
restrict_function restrict_override = nullptr;
statement_function test_override = nullptr;
statement_function selection_override = nullptr;
}  // namespace
void set_restrict_handler_for_testing(restrict_function f) { restrict_override = f; }
void set_test_handler_for_testing(statement_function f) { test_override = f; }
void set_selection_for_testing(statement_function f) { selection_override = f; }

// Without a method every regressor (working columns 1 to r) and the
// intercept are in the model.
int32_t run_variable_selection() {
    if (selection_override != nullptr) return selection_override();
    procedure_state* s = current_state();
    // With a selection method set, or no in_model array, the flags stay as they were and the
    // result is still 0.
    if (s == nullptr || s->selection_method != 0 || s->in_model == nullptr) return 0;
    // Element 0 is the intercept, so in_model needs nregressors + 1 elements: 3 regressors use 0
    // to 3.
    s->in_model[0] = s->has_intercept ? 1 : 0;
    for (int32_t k = 1; k <= s->nregressors; ++k) s->in_model[k] = 1;
    return 0;
}
int32_t run_all_subsets_selection() { return 0; }

int32_t compute_observation_statistics(int32_t, void**) { return 0; }
int32_t process_output_statement(int32_t) { return 0; }
int32_t print_output_statistics(int32_t) { return 0; }
int32_t emit_diagnostic_plots(int32_t) { return 0; }

int32_t process_restrict_statement(int32_t* rows, statement_node* node) {
    if (restrict_override != nullptr) return restrict_override(rows, node);
    return 0;
}
int32_t process_test_statement() { return test_override != nullptr ? test_override() : 0; }
int32_t process_mtest_statement(double*, double*, double*, int32_t*) { return 0; }

int32_t expand_plot_requests() { return 0; }
int32_t print_plot_statement() { return 0; }
int32_t draw_plot_statement() { return 0; }
int32_t compile_reweight_paint(int32_t) { return 0; }
int32_t apply_reweight_paint(int32_t, int32_t) { return 0; }
int32_t refit_after_reweight() { return 0; }
int32_t report_partial_plots(void**) { return 0; }

int32_t write_outest_rows(int32_t) { return 0; }
int32_t ridge_ipc_estimates() { return 0; }
int32_t ridge_plots() { return 0; }
// --- end of models and dispatcher ----------------------------------------------

void scalable_timing_table() {}

int32_t close_graphics_output() {
    procedure_state* state = current_state();
    // Only the pointer is cleared; the context itself is not released here.
    if (state != nullptr && state->graphics != nullptr) state->graphics->graph_context = nullptr;
    return 0;
}

// No input is eligible for in-database processing in this system yet.
int32_t zsqluse1(zsqluse_record* record, int64_t) {
    if (record == nullptr) return 0;
    // Records that the check was made, so that eligible = 0 reads as a refusal.
    record->test_ran = 1;
    record->eligible = 0;
    return 0;
}

void zsqluse_done(zsqluse_record*) {}

void zsqluse_fallback(zsqluse_record* record) {
    if (record != nullptr) record->eligible = 0;
}

int64_t string_length(const char* text) { return text == nullptr ? 0 : static_cast<int64_t>(std::strlen(text)); }

}  // namespace lfx
