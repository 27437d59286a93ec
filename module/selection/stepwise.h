// The stepwise family of selection methods (FORWARD, BACKWARD, STEPWISE,
// MAXR, MINR): the driver's working state and the pieces it calls, each in
// a file of its own: the candidate choosers and their F tests
// (candidates.cpp), the DETAILS candidate tables and the selection summary
// (candidate_tables.cpp), the MAXR and MINR exchange search (maxr.cpp) and
// the report of one step (step_report.cpp).
#pragma once

#include <cstdint>

#include "crossproducts/precise_crossproducts.h"
#include "frame/procedure_state.h"

namespace lfx {

// Size of one step-history record: effect, number in, partial and model
// R-square, Cp, F, p, adjusted R-square, AIC, BIC, SBC.
inline constexpr int64_t step_record_bytes = 88;
inline constexpr int32_t step_record_fields = 11;

// Relative floors of the selection code (multiples of an unswept diagonal).
inline constexpr double zero_ss_relative = 1.110223024625157e-14;
inline constexpr double exact_fit_floor = 1.110223024625157e-15;
// A log tail probability below this gives a probability of 0.
inline constexpr double log_tail_floor = -708.3964185;
// Entry and removal F statistics are tested at most at this value.
inline constexpr double f_test_cap = 100000.0;

// The working state of one call of the driver that the tables read.
struct stepwise_run {
    int32_t method = 0;  // 1 FORWARD .. 5 MINR
    const char* method_text = nullptr;
    int32_t method_text_length = 0;
    int32_t step_number = 1;  // the number of the next reported step
    bool reentry_seen = false;
    int32_t groups_in_model = 0;  // intercept plus effects in the model (groups)
    char* label_buffer = nullptr;
};

// Upper tail of F(1, ddf) at f; its natural logarithm in *log_p (when not
// null).  "." when the tail cannot be computed; 0 below exp(-708.3964185).
double prob_f_one_df(double f, double ddf, double* log_p);


// group_f_test for effect g in the current model: the p-value, with the
// group's sum of squares, F and numerator degrees of freedom.  When the
// error sum of squares the test rests on (the current model's for an
// effect in it, the one its entry would leave for an effect out of it) is
// below the sums' precision, *unknown is set and F, p and its logarithm
// are missing.
double group_test(const procedure_state* s, int32_t g, double* ss, double* f, int32_t* ndf, double* log_p,
                  bool* unknown = nullptr);

// The candidates of the next step; 0 when none qualifies (and none can be
// tested when the current model's error sum of squares is unknown).
int32_t choose_variable_to_enter();
int32_t choose_variable_to_remove();
int32_t choose_group_to_enter();
int32_t choose_group_to_remove();

// The DETAILS tables before a step and the summary after the last one.
void print_candidate_tables(stepwise_run& run);
int32_t print_selection_summary(stepwise_run& run, int32_t dependent_index);

// The criterion plots of one dependent from its step_count - 1 step records.
int32_t report_selection_criteria(int32_t dependent_index, int32_t step_count);

// MAXR and MINR: the column that fills the next model size (0 for none),
// and the exchange search on the current model (steps reported).
int32_t choose_fill_column(int32_t method);
void exchange_search(stepwise_run& run);

// Sweeps column c of the working matrix with `tolerance`; when the pivot is
// made, multiplies its pivot product by its new diagonal and counts the
// column in or out of procedure_state.nswept.  True when the sweep was made.
bool sweep_selection_column(procedure_state* s, int32_t c, double tolerance);
// The tolerance of entering column c: its unswept diagonal x SINGULAR.
double entry_tolerance(const procedure_state* s, int32_t c);

// Reports one step (or the starting model when step <= 0) and, for
// FORWARD, BACKWARD and STEPWISE, appends its step-history record.
int32_t report_selection_step(int32_t step, int32_t removed, int32_t entered, const char* method_text,
                              int32_t method_text_length);

}  // namespace lfx
