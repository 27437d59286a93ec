// Each model's working matrix (cut from the BY group's crossproducts and
// arranged in model order), its refits, and the small services built on
// them.  prepare_model_crossproducts, refit_model_sweep and
// compact_packed_matrix are declared with the other subsystem entries in
// services/services.h.
#pragma once

#include <cstdint>

namespace lfx {

struct procedure_state;

// The working matrix with the intercept swept, taken from the group's
// crossproducts about the means (procedure_state.corrected_sscp) in working
// column order (procedure_state.name_index): what sweeping the intercept
// out of the unswept copy gives, without the cancellation of its raw sums.
// Fills the leading n(n+1)/2 elements of `out` (n = nvars + 1).  With
// `restriction_rows` rows below them (swept on the intercept from the
// unswept copy), their elements in the first n columns are taken against
// the same means: L_ij - L_i0 mean_j.
void centred_working_block(const procedure_state* s, double* out, int32_t restriction_rows = 0);

// Whether a restriction swept into the fit (a RESTRICT row whose
// character of `status` is '1'; status holds the columns, then the rows)
// names working column j alone (intercept = 0, x = 0.37): it then fixes
// the parameter, which has no variance.  What the sweep leaves of its row
// and column of the inverse is rounding (at a mean of 1e7 the intercept's
// unrestricted variance is 1e14 times a slope's): every reader takes them
// as exact zeros.
bool restriction_fixes_column(const procedure_state* s, const char* status, int32_t j);

// Replaces each of the `count` values by the index of its first occurrence
// in reference[0 .. n-1], or by its negation when it does not occur; 1 when
// any value was not found, else 0.
int32_t map_to_positions(int32_t* values, const int32_t* reference, int32_t count, int32_t n);

// What entering (group not in the model) or removing (group in the model)
// group `group` would change for the current dependent: its sum of squares,
// F statistic, numerator degrees of freedom and the p-value (the result).
// Works on a private copy of the swept matrix.  The F statistic is ".I" and
// the p-value 0 on a perfect fit; both are "." when the test is undefined.
// Without scratch memory the condition is reported, *ndf is set to -1 and
// the result is the missing value ".".
double group_f_test(int32_t group, double* ss, double* f, int32_t* ndf, double* log_p);

// The VARDEF= divisor: N, DF (n - p), WDF (w - p) or WEIGHT/WGT (w); never
// below 0.
double vardef_divisor(const char* vardef, double n, double p, double w);

}  // namespace lfx
