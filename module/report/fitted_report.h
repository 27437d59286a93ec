// The report of one fitted dependent: the shape of the working matrix, the
// fit record its tables format, the scratch they write into, and the pieces
// of the report that live in their own files (parameter estimates, matrix
// tables).
#pragma once

#include <cstdint>

#include "frame/procedure_state.h"
#include "matrix/packed.h"
#include "report/fit_results.h"

namespace lfx {

// The shape is the fit record's.
struct fitted_report : working_shape {
    procedure_state* s = nullptr;
    int32_t L = 0;  // name width
    int32_t M = 0;  // label width
    const double* S = nullptr;

    // The dependent's fit; its flags mark biased estimates with 'B'.
    const dependent_fit_results* fit = nullptr;
    const char* flags = nullptr;

    // Scratch.
    char* variable = nullptr;
    char* label = nullptr;
    double* matrix_copy = nullptr;
    char* selection = nullptr;
    char** names = nullptr;
    char* names_block = nullptr;
    char** labels = nullptr;
    char* labels_block = nullptr;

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
