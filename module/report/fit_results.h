// The fit of one dependent, computed once from the swept working matrix and
// the counters of the state: the analysis of variance, the fit statistics,
// the linear dependences of the regressors left out of the sweep, and per
// parameter the estimate with its standard error, tests, sums of squares,
// correlations, tolerance and limits.  The report's tables only format what
// the record holds; nothing here writes output.
//
// Undefined values are held as the tables show them: "." (missing_dot) for
// a statistic that cannot be computed, "._" (missing_blank) for a cell the
// analysis of variance leaves empty, ".I" and ".M" for infinite t and F
// statistics, ".B" for the degrees of freedom of a biased estimate.
//
// Every statistic is computed whatever the MODEL options print; they only
// choose the report's columns.  Two groups need what the refit leaves: the
// sequential (Type I) statistics the sequential store, which the refit
// fills under SS1, PCORR1 or SCORR1, and the heteroscedasticity-consistent
// ones the matrices of the observation-statistics pass.  Restriction rows
// have no Type I, Type II test, standardized, tolerance or HC statistics.
//
// Readers:
// - the fitted-model report (fitted_report.cpp, parameter_estimates.cpp,
//   matrix_tables.cpp): every field;
// - OUTEST= rows (write_outest_rows, right after the report of the
//   dependent, while valid): parameters[].flag and estimate for the PARMS
//   row; stderr_, t, prob_t, lower and upper for TABLEOUT; root_mse, sse,
//   mse, error_df, model_df, rsquare and adjusted_rsquare for the
//   statistics variables;
// - selection (the criteria of a candidate model after its sweep): sse,
//   mse, error_df, model_df, rsquare, adjusted_rsquare, total_ss;
// - TEST (after the fit of the dependent): mse, mse_positive, error_df and
//   the flags;
// - the observation statistics (per dependent after its refit): mse,
//   root_mse, error_df, t_quantile, dependent_mean.
// A reader whose rule differs from the report's (the OUTEST= statistics
// test SSE against the tolerance signed) reads the swept matrix itself for
// that quantity rather than bend the record.  The diagnostic graphs read
// procedure_state.dependent_fit, a block of a documented layout that
// report_model_results fills; it is not this record.
#pragma once

#include <cstdint>

#include "frame/procedure_state.h"

namespace lfx {

// Shape of the working matrix and the counts of the fit of the current
// dependent.
struct working_shape {
    int32_t J0 = 0;  // order without restriction rows: nvars + 1
    int32_t W = 0;   // leading non-dependent columns: J0 - ndep
    int32_t J = 0;   // order with restriction rows
    int32_t R = 0;   // restriction rows
    int32_t v = 0;   // the dependent's column
    int32_t d = 0;   // the dependent's index among the dependents: v - W
    int32_t K = 0;   // 1 with an intercept
    int32_t c0 = 0;  // first reported column: 1 - K
    int32_t p = 0;   // swept columns (a swept restriction row counts -1)
    int32_t ri = 0;  // 1 when a restriction involves the intercept
    double n = 0;    // frequencies used
};

// One row of the analysis of variance.
struct anova_row {
    double df;
    double ss;
    double ms;
    double f;
    double prob;
};

// One row of the estimates: a regressor column of the model, or a
// restriction row (a Lagrange multiplier and its test).
struct parameter_result {
    int32_t column;     // column of the working matrix (J0 and above for restriction rows)
    bool restriction;   // a restriction row
    char flag;          // '1' swept, 'B' swept but biased, '0' left out as a linear combination of earlier columns
    double df;          // 1, 0 or ".B"; -1 for a swept restriction row, 0 for one that was not swept
    double estimate;    // 0 for a column left out
    double stderr_;     // standard error
    double t;
    double prob_t;
    int32_t beta_warning;  // 1 for a restriction row whose multiplier was tested
    // Heteroscedasticity-consistent statistics (has_hc); "." otherwise.
    double hc_stderr;
    double hc_t;
    double hc_prob_t;
    double hc_lower;
    double hc_upper;
    // Sequential (Type I) statistics: "." unless has_type1.
    double type1_ss;
    double semipartial1;      // squared semipartial correlation, Type I
    double cumulative_rsquare;  // running sum of semipartial1 up to this row (0 before the first)
    double f1;                // Type I SS / MSE
    double prob_f1;
    double sequential_f1;     // Type I SS over the mean square left after this column
    double sequential_prob_f1;
    double partial1;          // squared partial correlation, Type I
    // Partial (Type II) statistics.
    double type2_ss;
    double semipartial2;
    double f2;
    double prob_f2;
    double partial2;
    double standardized;  // estimate in units of the standard deviations
    double tolerance;
    double vif;           // variance inflation
    double lower;         // confidence limits at 1 - alpha (t_quantile; q for restriction rows)
    double upper;
};

// A term of a linear dependence: column `column` enters the expression of
// the left-out column `left` with `coefficient`.
struct dependence_term {
    int32_t left;
    int32_t column;
    double coefficient;
};

// The shape (working_shape) names the fit: v is the dependent's column, d
// its index.
struct dependent_fit_results : working_shape {
    // valid is cleared by report_model_results at each dependent, so a
    // reader after the report knows the record is this dependent's; a
    // reader elsewhere computes it after its own sweep.
    bool valid;

    // The quantities every table shares.
    double sse;          // error SS, 0 below the zero tolerance
    double total_ss;     // T: about the mean, or about zero without an intercept or with ri
    double error_df;     // n - p, 0 when negative
    double mse;          // "." unless error df > 0 and SSE >= 0
    bool mse_positive;   // error df > 0 and SSE > 0
    double model_ss;     // T - SSE
    double rsquare;      // "." when T is not positive or the value is over the limit
    bool rsquare_over_limit;
    int32_t model_df;    // p - K + ri, 0 when below 1
    double total_df;     // max(0, n - K + ri)

    // Analysis of variance as shown: negative sums of squares are ".".  The
    // lack-of-fit and pure-error rows only when asked for and the pure
    // error could be computed.
    anova_row model;
    anova_row error;
    anova_row lack_of_fit;
    anova_row pure_error;
    anova_row total;
    bool has_lack_of_fit;
    bool uncorrected_total;  // no intercept, or a restriction on the intercept

    // Fit statistics.
    double root_mse;
    double dependent_mean;
    double coeff_var;
    double adjusted_rsquare;

    // Quantiles of the confidence limits at procedure_state.alpha.
    double t_quantile;             // two-sided t quantile with error df
    bool have_t_quantile;
    double restriction_quantile;   // of the restriction rows' limits; "." unless error df > 1

    // Which optional parameter statistics were computed.
    bool has_type1;  // the sequential store of the refit was filled (SS1, PCORR1, SCORR1)
    bool has_hc;     // the heteroscedasticity-consistent matrices exist

    // Flags of the J = J0 + R columns: a copy of the swept flags with 'B'
    // for the swept columns that a left-out column depends on.
    char* flags;
    // Left-out regressors and the terms of their dependences, by left-out
    // column then term column.
    int32_t dependence_count;
    int64_t term_count;
    dependence_term* terms;
    // The rows of the estimates table: the regressors of the model in
    // column order (the intercept first), then the restriction rows.  None
    // when no observation was used or the model has no regressor.
    int32_t parameter_count;
    int32_t regressor_count;  // the first rows; the rest are restriction rows
    parameter_result* parameters;

    // Room of the arrays, from the step pool.
    int32_t flag_capacity;
    int32_t parameter_capacity;
    int64_t term_capacity;
};

struct fit_request {
    // The lack-of-fit and pure-error rows: rereads the data of the BY group
    // (compute_pure_error).
    bool lack_of_fit = false;
};

// The shape of the working matrix for procedure_state.current_dependent.
working_shape current_working_shape(const procedure_state* s);

// Fills procedure_state.fit_results (made on first use from the step pool)
// for procedure_state.current_dependent from the swept working matrix as
// it stands.  0; 1 after reporting a memory shortage, the record then not
// valid.
int32_t compute_fit_results(procedure_state* s, const fit_request& request);

}  // namespace lfx
