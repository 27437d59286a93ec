// The working matrix of a model, kept in double-double numbers beside its
// double copy when a column's mean is large beside its spread.  Without an
// intercept its raw sums are then about 1e4 times (or far more) the sums
// about the means, and sweeping them in doubles would leave residual sums of
// squares of rounding errors.  With an intercept the first fit is taken from
// the sums about the means, but the intercept's row holds m^2 / s^2 of every
// regressor swept in, and a refit that sweeps one out again (a restriction,
// DELETE, a selection step) would cancel it in doubles.  The copy starts
// from the crossproducts about the means and the means themselves (C + W m
// m', exact to the last of its 106 bits), every sweep of the working matrix
// runs on it, and the double working matrix is its rounding: what the
// reports read.  While the intercept is swept, the copy is taken from a
// second copy swept on the sums about the centres (the model's columns
// less their centres span the same space), whose elements hold 106 bits of
// the centred sums, not of the raw ones; only the intercept's row differs
// between the two, and is carried over exactly.
#pragma once

#include <cstdint>

namespace lfx {

struct procedure_state;
struct row_weight_rule;
namespace dd {
struct value;
}

// The copy and its bookkeeping (in procedure_state; blocks of the
// procedure's pool).
struct precise_working_state {
    dd::value* matrix = nullptr;  // packed, `capacity` elements, then `order_capacity` for the sweep's row
    dd::value* row = nullptr;
    // The copy as it is swept: column i multiplied by 2^exponent[i], which
    // brings its unswept diagonal near 1, so that no element nor any
    // product the sweep forms leaves the range where double-double numbers
    // keep their 106 bits (sums near 1e300 have inverses near 1e-300, whose
    // low parts would be subnormal).  `matrix` is this, scaled back.  The
    // copy about the centres is held on the same scale.
    dd::value* scaled = nullptr;
    int32_t* exponent = nullptr;
    char* flags = nullptr;        // the copy's status: '1' swept, '0' not
    dd::value* centred = nullptr;  // the copy about the centres, `capacity` elements
    char* centred_flags = nullptr;
    double* centres = nullptr;     // per column of the copy (0 for the intercept and RESTRICT rows)
    int64_t capacity = 0;
    int32_t order_capacity = 0;
    int32_t order = 0;
    uint8_t wanted = 0;  // this model's sweeps take the copy
    uint8_t valid = 0;   // matrix holds a copy of order `order`
    uint8_t centred_valid = 0;  // centred holds the copy about the centres, status centred_flags
};

// The ratio of a column's raw sum of squares to its sum about its mean from
// which a model is swept on the precise copy (with an intercept, the ratio
// of a regressor or other non-dependent column).
inline constexpr double precise_sweep_ratio = 1e4;

// Decides for the current model and BY group whether its sweeps take the
// precise copy, and forgets any copy made before: after the model's
// working matrix was cut (and after crossproducts rebuilt by REWEIGHT).
// With the copy, the dependents' entries of original_diagonal (the scale
// of their exact-fit tolerances) become their sums about the means.
// When a model the group can reach is near-exact
// (crossproducts/precise_crossproducts.h): its full model, the MODEL
// statement's regressors with every column ADD can bring in (VAR columns
// among them), leaves an error sum of squares below 2^-20 of its sums (a
// dependent's, or that of a combination of the dependents:
// smallest_scaled_error of their error SSCP), the group's rows are summed
// again, with the observation edits' weights
// `edits` when given, and every model of the group takes the copy from
// those sums whatever its means.
void precise_working_prepare(procedure_state* s, row_weight_rule* edits = nullptr);

// Sweeps pivot k of the working matrix S (order `order`) with the double
// sweep's tolerance and refusals; the precise copy takes it when S is the
// model's working matrix and the model asked for it (see above).  The copy
// follows S: when S or its status no longer is the copy's rounding (a
// working matrix restored from the unswept copy or a saved one), it is
// rebuilt from the crossproducts about the means and the pivots `flags`
// marks as swept.
// A pending interrupt ends the step after the pivot.
void working_sweep(procedure_state* s, double* S, int32_t k, int32_t order, char* flags, double tol);

// The precise copy of S (order `order`, status `flags`), brought in step
// with it as working_sweep does (S becomes its rounding); null when S does
// not take the copy.
const dd::value* precise_working_matrix(procedure_state* s, double* S, int32_t order, const char* flags);

// The precise copy when it is in step with the model's working matrix
// (procedure_state.swept, order nvars + 1 and its RESTRICT rows, status
// swept_flags), else null.
const dd::value* precise_working_current(const procedure_state* s);

// The error sum of squares of dependent column d after column j (not
// swept) enters: from the precise copy T when there is one, else sse -
// gain (gain = S_dj^2 / S_jj, which cancels with sse when the model has no
// intercept and large means).
double error_after_entry(const dd::value* T, int32_t d, int32_t j, double sse, double gain);

// The sum of squares of working column `column` against which an error sum
// of squares is judged an exact fit (rounding noise): its total `total`,
// or with the precise copy its sum about the mean, the size of the noise
// that remains.
double exact_fit_total(const procedure_state* s, int32_t column, double total);

// The relative rounding of the model's working matrix against that of a
// double sweep: 2^-53 when it is the precise copy's rounding (its swept
// elements are then exact to the last bit of their doubles), else 1.  A
// tolerance for rounding noise in the swept matrix scales with it.
double working_rounding_scale(const procedure_state* s);

// Whether working_sweep takes the precise copy for S.
bool precise_working_active(const procedure_state* s, const double* S);

}  // namespace lfx
