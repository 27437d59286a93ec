// The report of one fitted dependent: the quantities that its tables share,
// the scratch they write into, and the pieces of the report that live in
// their own files (parameter estimates, matrix tables).
#pragma once

#include <cstdint>

#include "frame/procedure_state.h"
#include "matrix/packed.h"

namespace lfx {

struct fitted_report {
    procedure_state* s = nullptr;

    // Shape of the working matrix.
    int32_t J0 = 0;  // order without restriction rows
    int32_t W = 0;   // leading non-dependent columns
    int32_t J = 0;   // order with restriction rows
    int32_t R = 0;   // restriction rows
    int32_t v = 0;   // the dependent's column
    int32_t d = 0;   // the dependent's index
    int32_t K = 0;   // 1 with an intercept
    int32_t c0 = 0;  // first reported column
    int32_t p = 0;   // swept columns
    int32_t ri = 0;  // 1 when a restriction involves the intercept
    int32_t L = 0;   // name width
    int32_t M = 0;   // label width
    double n = 0;    // frequencies used
    const double* S = nullptr;

    // Scratch.
    char* flags = nullptr;  // copy of the swept flags; 'B' marks biased estimates
    char* variable = nullptr;
    char* label = nullptr;
    double* matrix_copy = nullptr;
    char* selection = nullptr;
    char** names = nullptr;
    char* names_block = nullptr;
    char** labels = nullptr;
    char* labels_block = nullptr;

    // Shared quantities.
    double sse = 0;
    double total = 0;  // T
    double error_df = 0;
    double mse = 0;
    bool mse_positive = false;
    double model_ss = 0;
    double rsquare = 0;
    bool rsquare_over_limit = false;
    int32_t model_df = 0;
    double total_df = 0;
    double tq = 0;  // t quantile of the confidence limits
    bool have_tq = false;

    double at(int64_t i, int64_t j) const { return S[packed_index(i, j)]; }
    bool in_model(int32_t c) const { return s->in_model != nullptr && s->in_model[c] != 0; }
    const char* name_of(int32_t c) const;
    const char* label_of(int32_t c) const;  // null when there is none
};

// Copies `width` characters of `from` (blanks when null) into `to`.
void copy_field(char* to, const char* from, int32_t width);

// The pending-condition check after a group of allocations: 1 (after the
// report) when the host has one.
int32_t report_pending_condition();

// Dependence equations and the ParameterEstimates table.
void report_dependence_equations(fitted_report& r);
void report_parameter_estimates(fitted_report& r);

// The matrix tables.
void report_inverse_matrix(fitted_report& r);
void report_covariance_matrices(fitted_report& r);
int32_t report_sequential_estimates(fitted_report& r);

}  // namespace lfx
